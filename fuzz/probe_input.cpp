/*
 * Stores the input as a temporary file and runs ReadInfo and then IsFilePlayable on it, ignoring
 * what they answer. COM and the built-in classes are set up once, on the first call, and the file
 * is removed at the end.
 */
#include "fuzz/probe_input.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "backends/builtin.h"
#include "platform/com/com.h"
#include "platform/com/objidl.h"
#include "videoinfom/videoinfom.h"

namespace mp {

namespace {
// The extension decides the container name only, but the demuxers also look at it: vary it.
constexpr const char* kExtensions[] = {".avi", ".mp4", ".mkv", ".mpg", ".wav", ".mov", ".bin"};

const std::filesystem::path& Folder() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("mp-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}
}  // namespace

void ProbeInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    CoInitialize(nullptr);
    RegisterBuiltinClasses();
    return true;
  }();
  (void)ready;
  // The first byte picks the extension but also stays in the file: 'R' is 82, and 82 % 7 = 5 gives
  // .mov. Empty input takes .avi.
  const char* ext = kExtensions[size ? data[0] % std::size(kExtensions) : 0];
  std::string path = (Folder() / (std::string("input") + ext)).string();
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  } else {
    return;
  }
  TQXVideoInfo vi(nullptr);
  vi.SetFileName(path);
  vi.ReadInfo();
  QX_FILE_PLAY_ERROR error = QX_FP_OK;
  std::u16string message;
  vi.IsFilePlayable(Utf8ToUtf16(path), error, message);
  std::remove(path.c_str());
}

}  // namespace mp
