// A long MXF file opened through the view in which its footer links back to its first
// partitions (mxf_index.h) gives exactly what FFmpeg's walk through every partition gives:
// every field of every stream, the media types, the details and the first packets with their
// times; files whose partitions the cut cannot vouch for (damaged links, a lost random index
// pack, an index whose decoding delay only a later segment shows, a cut-off file) are opened
// as they are, with the same answers.
#include "backends/ffmpeg/mxf_index.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "backends/ffmpeg/av_file.h"
#include "backends/ffmpeg/media_type_map.h"
#include "backends/ffmpeg/stream_details.h"
#include "backends/ffmpeg/test_media.h"
#include "platform/com/unique_fd.h"
#include "platform/dshow/file_details.h"

namespace mp::ffmpeg::testing {
namespace {

namespace fs = std::filesystem;

struct Answers {
  std::string text;
  bool cut = false;
};

// Everything the kit takes from an opened file, as text (DescribeOpened), and whether it was cut.
Answers Open(const std::string& path, bool allowCut) {
  AllowMxfCut(allowCut);
  OpenedFile f;
  const HRESULT hr = OpenMediaFile(path, &f);
  AllowMxfCut(true);
  Answers a;
  a.cut = f.cutIndex;
  a.text = DescribeOpened(f, hr);
  return a;
}

std::string LongFile() {
  return MediaPath("long/partitions.mxf");
}

uint64_t Be(const std::vector<uint8_t>& b, size_t at, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | b[at + size_t(i)];
  return v;
}

class MxfIndexTest : public BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    if (!fs::exists(LongFile())) GTEST_SKIP() << "no long MXF file";
    dir_ = fs::temp_directory_path() / ("mxf-index-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    struct stat sb {};
    ASSERT_EQ(::stat(LongFile().c_str(), &sb), 0);
    size_ = uint64_t(sb.st_size);
    // The random index pack: its length in the last 4 bytes, then 12 bytes a partition.
    const uint64_t length = Be(Bytes(size_ - 4, 4), 0, 4);
    const std::vector<uint8_t> rip = Bytes(size_ - length, size_t(length));
    ASSERT_GE(rip[16], 0x81);  // a long-form BER length
    for (size_t at = 17 + (rip[16] & 0x7f); at + 12 <= rip.size() - 4; at += 12)
      partitions_.push_back(Be(rip, at + 4, 8));
    ASSERT_GE(partitions_.size(), 20u);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
    BackendTest::TearDown();
  }

  std::vector<uint8_t> Bytes(uint64_t offset, size_t size) {
    std::vector<uint8_t> b(size);
    UniqueFd fd(::open(LongFile().c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(::pread(fd.get(), b.data(), size, off_t(offset)), ssize_t(size));
    return b;
  }
  // Where a partition pack's field is: the key, a 4-byte BER length, then the fields
  // (PreviousPartition at 16, ThisPartition at 8).
  static uint64_t Field(uint64_t partition, int at) { return partition + 20 + uint64_t(at); }
  // Where the first temporal offset of a partition's index segment is.
  uint64_t FirstTemporalOffset(uint64_t partition) {
    const std::vector<uint8_t> b = Bytes(partition, 8192);
    static constexpr uint8_t key[16] = {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x53, 0x01, 0x01,
                                        0x0d, 0x01, 0x02, 0x01, 0x01, 0x10, 0x01, 0x00};
    for (size_t p = 0; p + 20 < b.size(); ++p) {
      if (std::memcmp(&b[p], key, 16) != 0) continue;
      size_t at = p + 20;  // a 4-byte BER length
      const size_t end = at + Be(b, p + 17, 3);
      while (at + 4 <= end) {
        if (Be(b, at, 2) == 0x3F0A) return partition + at + 4 + 8;
        at += 4 + Be(b, at + 2, 2);
      }
    }
    ADD_FAILURE() << "no index entries at " << partition;
    return 0;
  }
  // Where a partition's essence starts: the first KLV of the essence families after its pack,
  // its fill and its index segment.
  uint64_t FirstEssence(uint64_t partition) {
    const std::vector<uint8_t> b = Bytes(partition, 16384);
    for (size_t at = 0; at + 17 < b.size();) {
      if (Be(b, at + 8, 4) == 0x0d010301) return partition + at;
      uint64_t length = b[at + 16];
      size_t n = 1;
      if (length & 0x80) {
        n += length & 0x7f;
        length = Be(b, at + 17, int(n - 1));
      }
      at += 16 + n + size_t(length);
    }
    ADD_FAILURE() << "no essence at " << partition;
    return 0;
  }
  // A copy of the long file, cut to `keep` bytes, with bytes replaced.
  std::string Patched(const std::string& name,
                      const std::vector<std::pair<uint64_t, std::vector<uint8_t>>>& patches,
                      uint64_t keep = 0) {
    const std::string path = (dir_ / name).string();
    fs::copy_file(LongFile(), path, fs::copy_options::overwrite_existing);
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    for (const auto& [at, bytes] : patches)
      EXPECT_EQ(::pwrite(fd.get(), bytes.data(), bytes.size(), off_t(at)), ssize_t(bytes.size()));
    if (keep) {
      EXPECT_EQ(::ftruncate(fd.get(), off_t(keep)), 0);
    }
    return path;
  }
  static std::vector<uint8_t> Word64(uint64_t v) {
    std::vector<uint8_t> b;
    for (int i = 7; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
    return b;
  }

  fs::path dir_;
  uint64_t size_ = 0;
  std::vector<uint64_t> partitions_;  // offsets, from the random index pack
};

TEST_F(MxfIndexTest, TheCutViewGivesWhatTheWholeWalkGives) {
  const Answers whole = Open(LongFile(), false);
  const Answers cut = Open(LongFile(), true);
  EXPECT_FALSE(whole.cut);
  EXPECT_TRUE(cut.cut) << "the long file was opened without the cut";
  EXPECT_EQ(cut.text, whole.text);
  EXPECT_NE(whole.text.find("packet 0"), std::string::npos);
}

TEST_F(MxfIndexTest, PartitionsTheCutCannotVouchForAreReadWhole) {
  const uint64_t footer = partitions_.back(), middle = partitions_[partitions_.size() / 2];
  const uint64_t late = partitions_[partitions_.size() - 3];
  struct Case {
    const char* name;
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> patches;
    uint64_t keep;
  } cases[] = {
      // The footer links to the header: FFmpeg reads no body partition's index.
      {"footer-to-header.mxf", {{Field(footer, 16), Word64(0)}}, 0},
      // The footer links into the middle of some essence.
      {"footer-astray.mxf", {{Field(footer, 16), Word64(middle + 4000)}}, 0},
      // A partition that does not say where it is: FFmpeg's walk stops there.
      {"misplaced.mxf", {{Field(middle, 8), Word64(middle + 1)}}, 0},
      // No random index pack: FFmpeg finds the footer from the header.
      {"no-rip.mxf", {{size_ - 4, {0, 0, 0, 0}}}, 0},
      // A late segment delays decoding by more than the first ones: FFmpeg's first decoding
      // time comes from the whole index.
      {"late-delay.mxf", {{FirstTemporalOffset(late), {5}}}, 0},
      // A late partition's essence has lost its key: FFmpeg looks for the next one there.
      {"essence-unkeyed.mxf", {{FirstEssence(late), {0, 0, 0, 0}}}, 0},
      // Cut off in the middle: no footer, no random index pack.
      {"cut-off.mxf", {}, middle + 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Patched(c.name, c.patches, c.keep);
    const Answers whole = Open(path, false);
    const Answers cut = Open(path, true);
    EXPECT_EQ(cut.text, whole.text);
    EXPECT_FALSE(cut.cut);
    fs::remove(path);
  }
}

}  // namespace
}  // namespace mp::ffmpeg::testing
