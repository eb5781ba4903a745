/*
 * Splits the input, writes both parts over the same two files in a per-process folder, and has a
 * new TQXVideoInfo read that folder. Folder and object system are set up on the first call and
 * kept. The file names are shared, so calls must not overlap.
 */
#include "fuzz/dvd_input.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "backends/builtin.h"
#include "platform/com/com.h"
#include "videoinfom/videoinfom.h"

namespace mp {
namespace {

const std::filesystem::path& Folder() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("mp-fuzz-dvd-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d / "VIDEO_TS");
    return d;
  }();
  // The folder goes with the process (the replay test runs in every build); registered after
  // the path is made, so that it runs before the path is destroyed.
  static const bool removed = std::atexit([] {
                                // With an error code, a failed removal does not throw out of the
                                // exit handler, which would terminate the process.
                                std::error_code ec;
                                std::filesystem::remove_all(Folder(), ec);
                              }) == 0;
  (void)removed;
  return dir;
}

bool WriteFile(const std::filesystem::path& p, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(p.c_str(), "wb");
  if (!f) return false;
  bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
  // fclose comes first so that the file is closed even after a short write; its result also covers
  // buffered data that could not be flushed.
  return std::fclose(f) == 0 && ok;
}

}  // namespace

void DvdInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    CoInitialize(nullptr);
    RegisterBuiltinClasses();
    return true;
  }();
  (void)ready;
  size_t first = 0;
  if (size >= 4) {
    first = size_t{data[0]} | size_t{data[1]} << 8 | size_t{data[2]} << 16 | size_t{data[3]} << 24;
    data += 4;
    size -= 4;
  }
  // A length past the end is cut: FF FF FF FF before 12 bytes gives a 12-byte first file and an
  // empty second one.
  first = std::min(first, size);
  const auto dir = Folder() / "VIDEO_TS";
  if (!WriteFile(dir / "VIDEO_TS.IFO", data, first) ||
      !WriteFile(dir / "VTS_01_0.IFO", data + first, size - first))
    return;
  TQXVideoInfo vi(nullptr);
  vi.SetFileName(Folder().string());
  vi.ReadDVDInfo();
}

std::string DvdInputFrom(const std::string& vmgIfo, const std::string& vtsIfo) {
  std::string s(4, '\0');
  // A size of 300 is stored as the bytes 2C 01 00 00.
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((vmgIfo.size() >> (8 * i)) & 0xFF);
  return s + vmgIfo + vtsIfo;
}

}  // namespace mp
