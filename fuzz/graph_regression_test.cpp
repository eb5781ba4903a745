// Replays every input kept under fuzz/graph_file_regressions/ and fuzz/media_type_regressions/
// (inputs the fuzzers once crashed or hung on): each must be read without a crash, a hang or,
// under the sanitizers, a leak.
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

}  // namespace
