// Replays every input under fuzz/regressions/dvd/ (IFO pairs the DVD fuzzer once crashed or
// hung on), fuzz/corpus/dvd/ (the minimised corpus it keeps) and a few made here: each must be
// read without a crash, a hang or a leak.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/dvd_input.h"

namespace {

void Replay(const std::string& bytes) {
  mp::DvdInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

int ReplayFolder(const std::filesystem::path& dir) {
  int replayed = 0;
  if (!std::filesystem::is_directory(dir)) return 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    SCOPED_TRACE(e.path().filename().string());
    Replay(bytes);
    ++replayed;
  }
  return replayed;
}

TEST(DvdFuzzRegressions, EveryKeptInputIsReadSafely) {
  int replayed = ReplayFolder(std::filesystem::path(MP_SOURCE_ROOT) / "fuzz/regressions/dvd");
  // Nothing at all, a length past the end, and managers that are only their identifier.
  Replay("");
  Replay(mp::DvdInputFrom("", ""));
  Replay(std::string("\xff\xff\xff\xff", 4) + "DVDVIDEO-VMG");
  std::string vmg = "DVDVIDEO-VMG" + std::string(4096, '\xff');
  std::string vts = "DVDVIDEO-VTS" + std::string(4096, '\xff');
  Replay(mp::DvdInputFrom(vmg, vts));
  std::string zeros = "DVDVIDEO-VMG" + std::string(4096, '\0');
  Replay(mp::DvdInputFrom(zeros, vts));
  RecordProperty("replayed", replayed);
}

TEST(DvdFuzzCorpus, EveryInputOfTheKeptCorpusIsReadSafely) {
  RecordProperty("replayed",
                 ReplayFolder(std::filesystem::path(MP_SOURCE_ROOT) / "fuzz/corpus/dvd"));
}

}  // namespace
