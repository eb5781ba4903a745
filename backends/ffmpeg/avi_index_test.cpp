// A long OpenDML AVI opened with its indexes cut for FFmpeg (avi_index.h) gives exactly what
// FFmpeg's reading of the whole indexes gives: every field of every stream, the media types,
// the details and the first packets; files whose indexes the cut cannot vouch for (damaged,
// hostile, not interleaved) are opened as they are, with the same answers.
#include "backends/ffmpeg/avi_index.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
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
  bool cut = false;  // whether the index was cut for FFmpeg
  std::vector<int64_t> rates;
};

// Everything the kit takes from an opened file, as text (DescribeOpened), and whether it was cut.
Answers Open(const std::string& path, bool allowCut) {
  AllowAviIndexCut(allowCut);
  OpenedFile f;
  const HRESULT hr = OpenMediaFile(path, &f);
  AllowAviIndexCut(true);
  Answers a;
  if (SUCCEEDED(hr))
    for (unsigned i = 0; i < f.ctx->nb_streams; ++i) {
      a.cut = a.cut || f.stored[i].indexBytes >= 0;
      a.rates.push_back(f.ctx->streams[i]->codecpar->bit_rate);
    }
  a.text = DescribeOpened(f, hr);
  return a;
}

std::string LongFile() {
  return MediaPath("long/odml.avi");
}
std::string OldIndexFile() {
  return MediaPath("long/idx1.avi");
}

uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Copies a file's data, keeping its holes (a sparse file stays sparse).
void SparseCopy(const std::string& from, const std::string& to) {
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  ASSERT_TRUE(in.get() >= 0 && out.get() >= 0);
  struct stat sb {};
  ASSERT_EQ(::fstat(in.get(), &sb), 0);
  std::vector<char> buf(1 << 20);
  for (off_t at = 0; at < sb.st_size;) {
    off_t data = ::lseek(in.get(), at, SEEK_DATA);
    if (data < 0) break;
    off_t hole = ::lseek(in.get(), data, SEEK_HOLE);
    if (hole < 0) hole = sb.st_size;
    for (off_t p = data; p < hole;) {
      const ssize_t n =
          ::pread(in.get(), buf.data(), std::min<off_t>(hole - p, off_t(buf.size())), p);
      ASSERT_GT(n, 0);
      ASSERT_EQ(::pwrite(out.get(), buf.data(), size_t(n), p), n);
      p += n;
    }
    at = hole;
  }
  ASSERT_EQ(::ftruncate(out.get(), sb.st_size), 0);
}

class AviIndexTest : public BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    if (!fs::exists(LongFile()) || !fs::exists(OldIndexFile())) GTEST_SKIP() << "no long files";
    dir_ = fs::temp_directory_path() / ("avi-index-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
    BackendTest::TearDown();
  }

  // The bytes of the made long file at an offset.
  std::vector<uint8_t> Bytes(uint64_t offset, size_t size, const std::string& file = LongFile()) {
    std::vector<uint8_t> b(size);
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(::pread(fd.get(), b.data(), size, off_t(offset)), ssize_t(size));
    return b;
  }
  // Where stream s's super index lies, and the standard indexes that it names.
  struct Indexes {
    uint64_t super = 0;  // the "indx" chunk
    std::vector<uint64_t> standard;
  };
  Indexes Find(int stream) {
    // The header list is at 12: avih, then a strl list per stream, each with its indx.
    std::vector<uint8_t> h = Bytes(12, 8);
    std::vector<uint8_t> list = Bytes(24, Le32(&h[4]) - 4);
    Indexes out;
    int seen = -1;
    for (size_t p = 0; p + 8 <= list.size();) {
      const uint32_t size = Le32(&list[p + 4]);
      if (std::memcmp(&list[p], "LIST", 4) == 0 && std::memcmp(&list[p + 8], "strl", 4) == 0) {
        ++seen;
        p += 12;
        continue;
      }
      if (std::memcmp(&list[p], "indx", 4) == 0 && seen == stream) {
        out.super = 24 + p;
        const uint32_t n = Le32(&list[p + 8 + 4]);
        for (uint32_t k = 0; k < n; ++k) {
          const uint8_t* e = &list[p + 8 + 24 + 16 * k];
          out.standard.push_back(uint64_t(Le32(e)) | uint64_t(Le32(e + 4)) << 32);
        }
        return out;
      }
      p += 8 + size + (size & 1);
    }
    ADD_FAILURE() << "no super index of stream " << stream;
    return out;
  }
  // A copy of the long file with 32-bit words replaced.
  std::string Patched(const std::string& from, const std::string& name,
                      const std::vector<std::pair<uint64_t, uint32_t>>& words) {
    const std::string path = (dir_ / name).string();
    SparseCopy(from, path);
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    for (const auto& [at, value] : words) {
      uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
                      uint8_t(value >> 24)};
      EXPECT_EQ(::pwrite(fd.get(), b, 4, off_t(at)), 4);
    }
    return path;
  }

  fs::path dir_;
};

TEST_F(AviIndexTest, TheCutIndexGivesWhatTheWholeOneGives) {
  for (const std::string& file : {LongFile(), OldIndexFile()}) {
    SCOPED_TRACE(file);
    const Answers whole = Open(file, false);
    const Answers cut = Open(file, true);
    EXPECT_FALSE(whole.cut);
    EXPECT_TRUE(cut.cut) << "the long file was opened without the cut";
    EXPECT_EQ(cut.text, whole.text);
    // The video's rate comes from the whole index: its bytes over its time.
    ASSERT_GE(cut.rates.size(), 2u);
    EXPECT_GT(cut.rates[0], 0);
  }
}

// The old index: "idx1", its size, then entries of 16 bytes (chunk id, flags, offset, size).
TEST_F(AviIndexTest, OldIndexesTheCutCannotVouchForAreReadWhole) {
  const std::string file = OldIndexFile();
  struct stat sb {};
  ASSERT_EQ(::stat(file.c_str(), &sb), 0);
  // The index is the last chunk of the file: find it from the data list's size.
  std::vector<uint8_t> h = Bytes(12, 8, file);
  uint64_t pos = 20 + Le32(&h[4]);
  pos += pos & 1;
  for (int k = 0; k < 8; ++k) {
    h = Bytes(pos, 12, file);
    if (std::memcmp(&h[0], "LIST", 4) == 0 && std::memcmp(&h[8], "movi", 4) == 0) break;
    pos += 8 + Le32(&h[4]) + (Le32(&h[4]) & 1);
  }
  const uint64_t idx1 = pos + 8 + Le32(&h[4]) + (Le32(&h[4]) & 1);
  ASSERT_EQ(std::memcmp(Bytes(idx1, 4, file).data(), "idx1", 4), 0);
  const uint32_t entries = Le32(Bytes(idx1 + 4, 4, file).data()) / 16;
  const uint64_t last = idx1 + 8 + 16 * uint64_t(entries - 10);  // far beyond the cut
  const std::vector<uint8_t> far = Bytes(last, 32, file);
  struct Case {
    const char* name;
    std::vector<std::pair<uint64_t, uint32_t>> words;
    bool cut;
  } cases[] = {
      {"backwards.avi", {{last + 8, Le32(&far[24])}, {last + 24, Le32(&far[8])}}, false},
      {"twice.avi", {{last + 24, Le32(&far[8])}}, false},
      {"huge-chunk.avi", {{last + 12, 0x30000000}}, false},
      {"past-the-end.avi", {{idx1 + 4, 0x7FFFFFF0}}, false},
      {"palette.avi", {{last, Le32(reinterpret_cast<const uint8_t*>("00pc"))}}, true},
      {"no-stream.avi", {{last, Le32(reinterpret_cast<const uint8_t*>("07dc"))}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Patched(file, c.name, c.words);
    const Answers whole = Open(path, false);
    const Answers cut = Open(path, true);
    EXPECT_EQ(cut.text, whole.text);
    EXPECT_EQ(cut.cut, c.cut);
    fs::remove(path);
  }
}

TEST_F(AviIndexTest, IndexesTheCutCannotVouchForAreReadWhole) {
  const Indexes video = Find(0), pcm = Find(1), mp3 = Find(2);
  ASSERT_EQ(video.standard.size(), 2u);
  ASSERT_EQ(pcm.standard.size(), 2u);
  ASSERT_EQ(mp3.standard.size(), 2u);
  // The entries of a standard index start 32 bytes into its chunk; an entry is 8 bytes
  // (offset from the base, size with the key frame bit).
  const uint64_t v0 = video.standard[0] + 32, m0 = mp3.standard[0] + 32;
  const std::vector<uint8_t> far = Bytes(v0 + 8 * 5000, 16);  // beyond the cut
  const std::vector<uint8_t> sound = Bytes(m0 + 8 * 999, 8);
  struct Case {
    const char* name;
    std::vector<std::pair<uint64_t, uint32_t>> words;
    bool cutHolds = false;
  } cases[] = {
      {"super-count.avi", {{video.super + 8 + 4, 0xFFFFFFF0}}},
      {"super-stream.avi", {{pcm.super + 8 + 8, Le32(reinterpret_cast<const uint8_t*>("00wb"))}}},
      {"super-target.avi", {{mp3.super + 8 + 24, uint32_t(m0 + 4096)}}},
      {"standard-count.avi", {{video.standard[1] + 8 + 4, 0x7FFFFFF0}}},
      {"standard-base.avi",
       {{pcm.standard[0] + 8 + 12, 0xFFFFFF00}, {pcm.standard[0] + 8 + 16, 0}}},
      {"backwards.avi", {{v0 + 8 * 5000, Le32(&far[8])}, {v0 + 8 * 5001, Le32(&far[0])}}},
      {"at-base.avi", {{v0 + 8 * 5000, 0}}},
      {"huge-chunk.avi", {{m0 + 8 * 900 + 4, 0x3FFFFF00}}},
      // Chunks of no size are in no index: the cut holds, its answers the whole index's.
      {"zero-chunks.avi", {{v0 + 8 * 6000 + 4, 0}, {v0 + 8 * 6001 + 4, 0x80000000}}, true},
      {"zero-sound.avi", {{m0 + 8 * 1201 + 4, 0}, {m0 + 8 * 1203 + 4, 0}}, true},
      {"past-the-end.avi", {{v0 + 8 * 5002, 0xFFFFFFF0}}},
      {"sound-repeated.avi", {{m0 + 8 * 1001, Le32(&sound[0])}}},
      {"must-use-index.avi", {{32 + 12, 0x30}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Patched(LongFile(), c.name, c.words);
    const Answers whole = Open(path, false);
    const Answers cut = Open(path, true);
    EXPECT_EQ(cut.text, whole.text);
    EXPECT_EQ(cut.cut, c.cutHolds);
    fs::remove(path);
  }
}

TEST_F(AviIndexTest, ShortAndPlainFilesAreOpenedAsTheyAre) {
  // Under the size at which the cut pays, and AVI files without OpenDML indexes.
  for (const char* name : {"avi_xvid_pcm.avi", "long/odml_clip.avi", "mp3_vbr.avi"}) {
    SCOPED_TRACE(name);
    const Answers cut = Open(MediaPath(name), true);
    EXPECT_FALSE(cut.cut);
    EXPECT_EQ(cut.text, Open(MediaPath(name), false).text);
  }
}

}  // namespace
}  // namespace mp::ffmpeg::testing
