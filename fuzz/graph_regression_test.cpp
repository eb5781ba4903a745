// Replays every input kept under fuzz/graph_file_regressions/ and fuzz/media_type_regressions/
// (inputs the fuzzers once crashed or hung on) and in the minimised corpora the fuzzers keep
// (fuzz/corpus/graph_file/, fuzz/corpus/media_type_data/): each must be read without a crash, a
// hang or, under the sanitizers, a leak.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/graph_input.h"

namespace {

int Replay(const char* folder, void (*input)(const uint8_t*, size_t)) {
  std::filesystem::path dir = std::filesystem::path(MP_SOURCE_ROOT) / "fuzz" / folder;
  int replayed = 0;
  if (!std::filesystem::is_directory(dir)) return 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (!e.is_regular_file() || e.path().filename() == ".keep") continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    SCOPED_TRACE(e.path().filename().string());
    input(bytes.data(), bytes.size());
    ++replayed;
  }
  input(nullptr, 0);
  return replayed;
}

TEST(FuzzRegressions, GraphFiles) {
  RecordProperty("replayed", Replay("graph_file_regressions", mp::GraphFileInput));
}

TEST(FuzzRegressions, MediaTypeData) {
  RecordProperty("replayed", Replay("media_type_regressions", mp::MediaTypeDataInput));
}

TEST(FuzzCorpus, GraphFiles) {
  RecordProperty("replayed", Replay("corpus/graph_file", mp::GraphFileInput));
}

TEST(FuzzCorpus, MediaTypeData) {
  RecordProperty("replayed", Replay("corpus/media_type_data", mp::MediaTypeDataInput));
}

}  // namespace
