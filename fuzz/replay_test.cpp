// The replay test of every fuzz target: each input the fuzzer once crashed or hung on (the
// target's regressions folder), each input of the minimised corpus it keeps (fuzz/corpus/NAME/)
// and the empty input go through the target's input function (MP_FUZZ_INPUT, declared in
// MP_FUZZ_HEADER; see mp_fuzz_target in CMakeLists.txt) without a crash, a hang or, under the
// sanitizers, a leak.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include MP_FUZZ_HEADER

namespace {

int Replay(const std::filesystem::path& dir) {
  int replayed = 0;
  if (!std::filesystem::is_directory(dir)) return 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (!e.is_regular_file() || e.path().filename() == ".keep") continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    SCOPED_TRACE(e.path().filename().string());
    MP_FUZZ_INPUT(bytes.data(), bytes.size());
    ++replayed;
  }
  return replayed;
}

TEST(MP_FUZZ_SUITE, Regressions) {
  MP_FUZZ_INPUT(nullptr, 0);
  RecordProperty("replayed", Replay(MP_FUZZ_REGRESSIONS));
}

TEST(MP_FUZZ_SUITE, Corpus) {
  RecordProperty("replayed", Replay(MP_FUZZ_CORPUS));
}

}  // namespace
