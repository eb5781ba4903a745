// Replays every input under fuzz/regressions/ (inputs the fuzzer once crashed or hung on) and
// fuzz/corpus/probe/ (the minimised corpus the fuzzer keeps): each must be probed and checked
// without a crash, a hang or, under the sanitizers, a leak.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/probe_input.h"

namespace {

int Replay(const std::filesystem::path& dir) {
  int replayed = 0;
  if (!std::filesystem::is_directory(dir)) return 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    SCOPED_TRACE(e.path().filename().string());
    mp::ProbeInput(bytes.data(), bytes.size());
    ++replayed;
  }
  return replayed;
}

TEST(FuzzRegressions, EveryKeptInputIsProbedSafely) {
  const std::filesystem::path fuzz = std::filesystem::path(MP_SOURCE_ROOT) / "fuzz";
  int replayed = Replay(fuzz / "regressions");
  // An empty input, and one that is only a container signature, always belong to the set.
  mp::ProbeInput(nullptr, 0);
  const uint8_t riff[] = {'R', 'I', 'F', 'F', 0xFF, 0xFF, 0xFF, 0xFF, 'A', 'V', 'I', ' '};
  mp::ProbeInput(riff, sizeof riff);
  RecordProperty("replayed", replayed);
}

TEST(FuzzCorpus, EveryInputOfTheKeptCorpusIsProbedSafely) {
  RecordProperty("replayed", Replay(std::filesystem::path(MP_SOURCE_ROOT) / "fuzz/corpus/probe"));
}

}  // namespace
