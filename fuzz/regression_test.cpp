// Replays every input under fuzz/regressions/ (inputs the fuzzer once crashed or hung on):
// each must be probed and checked without a crash, a hang or, under the sanitizers, a leak.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/probe_input.h"

namespace {

TEST(FuzzRegressions, EveryKeptInputIsProbedSafely) {
  std::filesystem::path dir = std::filesystem::path(MP_SOURCE_ROOT) / "fuzz" / "regressions";
  int replayed = 0;
  if (std::filesystem::is_directory(dir)) {
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      if (!e.is_regular_file()) continue;
      std::ifstream in(e.path(), std::ios::binary);
      std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
      SCOPED_TRACE(e.path().filename().string());
      mp::ProbeInput(bytes.data(), bytes.size());
      ++replayed;
    }
  }
  // An empty input, and one that is only a container signature, always belong to the set.
  mp::ProbeInput(nullptr, 0);
  const uint8_t riff[] = {'R', 'I', 'F', 'F', 0xFF, 0xFF, 0xFF, 0xFF, 'A', 'V', 'I', ' '};
  mp::ProbeInput(riff, sizeof riff);
  RecordProperty("replayed", replayed);
}

}  // namespace
