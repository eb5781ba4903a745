// The kit's format probe gives FFmpeg's answer (the demuxer, the score, the bytes it looked
// at, the I/O context left at the start) on every made and real file and on odd buffers, and
// no probe that it passes over scores above its bound.
#include "backends/ffmpeg/format_probe.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "backends/ffmpeg/av_source.h"
#include "backends/ffmpeg/test_media.h"
#include "tests/support/test_support.h"

namespace mp::ffmpeg {
namespace {

namespace fs = std::filesystem;
using testing::BackendTest;
using testing::MediaPath;
using testing::MemorySource;

struct Answer {
  std::string format;  // "" for none
  int score = 0;
  int64_t bytes = 0;  // how far into the file the probe read
  int64_t tell = 0;   // where the I/O context stands afterwards
};

std::ostream& operator<<(std::ostream& os, const Answer& a) {
  return os << "{" << a.format << ", " << a.score << ", " << a.bytes << " bytes, at " << a.tell
            << "}";
}
bool operator==(const Answer& a, const Answer& b) {
  return a.format == b.format && a.score == b.score && a.bytes == b.bytes && a.tell == b.tell;
}

// FFmpeg's own probe over a context that reads straight through (no read ahead), so that the
// bytes it takes are the bytes its probe asked for.
Answer FfmpegsAnswer(io::ByteSource& src, const std::string& name) {
  struct Cursor {
    io::ByteSource* src;
    int64_t pos = 0, furthest = 0;
  } cur{&src};
  auto read = [](void* opaque, uint8_t* buf, int size) -> int {
    auto* c = static_cast<Cursor*>(opaque);
    const int64_t n = c->src->ReadAt(static_cast<uint64_t>(c->pos), buf, static_cast<size_t>(size));
    if (n <= 0) return n == 0 ? AVERROR_EOF : AVERROR(EIO);
    c->pos += n;
    c->furthest = std::max(c->furthest, c->pos);
    return static_cast<int>(n);
  };
  auto* buffer = static_cast<unsigned char*>(av_malloc(512));
  AVIOContext* pb = avio_alloc_context(buffer, 512, 0, &cur, read, nullptr, nullptr);
  pb->direct = 1;
  const AVInputFormat* fmt = nullptr;
  Answer a;
  a.score = av_probe_input_buffer2(pb, &fmt, name.c_str(), nullptr, 0, 0);
  a.format = fmt ? fmt->name : "";
  a.bytes = cur.furthest;
  a.tell = avio_tell(pb);
  av_freep(&pb->buffer);
  avio_context_free(&pb);
  return a;
}

Answer KitsAnswer(std::unique_ptr<io::ByteSource> bytes, const std::string& name) {
  AvSource source;
  source.bytes = std::move(bytes);
  std::unique_ptr<AVIOContext, IoContextCloser> pb(MakeSourceIo(source));
  const AVInputFormat* fmt = nullptr;
  Answer a;
  a.score = ProbeFileFormat(pb.get(), name.c_str(), &fmt, &a.bytes);
  a.format = fmt ? fmt->name : "";
  a.tell = avio_tell(pb.get());
  // The context reads the file from its start.
  uint8_t first = 0, own = 0;
  if (avio_read(pb.get(), &first, 1) == 1) {
    EXPECT_EQ(source.bytes->ReadAt(0, &own, 1), 1);
    EXPECT_EQ(first, own) << name;
  }
  return a;
}

// Every probe with a bound stays within it on the bytes of each look that FFmpeg takes.
void ExpectWithinBounds(const std::string& bytes, const std::string& name) {
  std::vector<uint8_t> buf;
  for (size_t size = 2048; size <= (1u << 20); size *= 2) {
    const size_t have = std::min(size, bytes.size());
    buf.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(have));
    buf.resize(have + AVPROBE_PADDING_SIZE);
    AVProbeData pd{name.c_str(), buf.data(), static_cast<int>(have), nullptr};
    void* it = nullptr;
    while (const AVInputFormat* f = av_demuxer_iterate(&it)) {
      if (!f->read_probe) continue;
      const int bound = ProbeScoreBound(*f, pd);
      if (bound != INT32_MAX) {
        EXPECT_LE(f->read_probe(&pd), bound) << f->name << " on " << name;
      }
    }
    if (have == bytes.size()) break;
  }
}

void ExpectSameAnswer(const std::string& bytes, const std::string& name) {
  MemorySource theirs(bytes);
  const Answer want = FfmpegsAnswer(theirs, name);
  EXPECT_EQ(KitsAnswer(std::make_unique<MemorySource>(bytes), name), want)
      << name << " (" << bytes.size() << " bytes)";
  ExpectWithinBounds(bytes, name);
}

// The first size bytes of a file (fewer for a shorter one).
std::string Head(const std::string& path, size_t size) {
  std::string bytes(size, '\0');
  std::ifstream in(path, std::ios::binary);
  in.read(bytes.data(), static_cast<std::streamsize>(size));
  bytes.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return bytes;
}

class FormatProbeTest : public BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    SilenceFfmpegLogging();
    // Another FFmpeg's probes are FFmpeg's to run: the kit's probe hands them over.
    if (!ProbeBoundsApply()) GTEST_SKIP() << "the probe's bounds were read from FFmpeg 5.1";
  }
};

TEST_F(FormatProbeTest, EveryMadeAndRealFileAnswersAsFfmpeg) {
  std::vector<fs::path> folders = {fs::path(MediaPath(""))};
  if (fs::is_directory(mp::testing::RealCorpus())) folders.emplace_back(mp::testing::RealCorpus());
  int files = 0;
  for (const fs::path& folder : folders) {
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
      if (!e.is_regular_file()) continue;
      // What the probe reads of a file is at most its first megabyte.
      const std::string bytes = Head(e.path().string(), (1u << 20) + 1);
      ExpectSameAnswer(bytes, HintName(e.path().string()));
      ++files;
    }
  }
  EXPECT_GT(files, 50);
}

// An ID3v2 header whose tag is len bytes long in all, with a footer where asked.
std::string Id3v2(size_t len, bool footer = false) {
  const size_t body = len - 10 - (footer ? 10 : 0);
  std::string h = "ID3";
  h += '\x04';
  h += '\0';
  h += footer ? '\x10' : '\0';
  for (int shift : {21, 14, 7, 0}) h += static_cast<char>((body >> shift) & 0x7f);
  return h + std::string(len - 10, '\0');
}

TEST_F(FormatProbeTest, OddBuffersAnswerAsFfmpeg) {
  const std::string wav = mp::testing::Slurp(MediaPath("pcm16_stereo_44100.wav"));
  const std::string mp4 = mp::testing::Slurp(MediaPath("mp4_h264_aac.mp4"));
  const std::string avi = mp::testing::Slurp(MediaPath("avi_xvid_pcm.avi"));
  const std::string mpg = mp::testing::Slurp(MediaPath("ps_mpeg2_mp2.mpg"));
  ASSERT_GT(wav.size(), 100000u);
  ASSERT_GT(avi.size(), 100000u);
  ASSERT_GT(mpg.size(), 100000u);
  const std::string nutCode("\x4e\x4d\x7a\x56\x1f\x5f\x04\xad", 8);
  std::string noise(3 << 20, '\0');
  uint32_t x = 12345;
  for (char& c : noise) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);

  struct Case {
    std::string bytes, name;
  };
  std::vector<Case> cases = {
      {"", "file:empty.wav"},
      {"", "file:empty"},
      {"\xff", "file:one.mp3"},
      {"I", "file:one"},
      {std::string(5000, '\0'), "file:zeros.mkv"},
      {noise.substr(0, 3000), "file:noise.avi"},
      {noise.substr(0, (1 << 20) + 5), "file:noise"},
      {noise, "file:noise.ts"},
  };
  // Files shorter than the first look, and just about as long.
  for (size_t cut : {4u, 12u, 44u, 100u, 2047u, 2048u, 2049u, 4097u}) {
    cases.push_back({wav.substr(0, cut), "file:cut.wav"});
    cases.push_back({mp4.substr(0, cut), "file:cut"});
    cases.push_back({mpg.substr(0, cut), "file:cut.mpg"});
  }
  // Names that hint otherwise, or at nothing.
  for (const char* name : {"file:x", "file:x.", "file:x.WAV", "file:x.mp3", "file:x.avs3",
                           "file:.mkv", "file:a.tar.gz", "file:dir.d/name", "", "x.ts"}) {
    cases.push_back({wav.substr(0, 100000), name});
    cases.push_back({mpg.substr(0, 100000), name});
  }
  // ID3v2 tags of many lengths before other bytes: passed over where the bytes reach past
  // them, capping the score where they fill all that was read, or a whole megabyte.
  for (size_t len : {10u, 11u, 100u, 2000u, 2021u, 2022u, 2040u, 4000u, 70000u, 600000u,
                     (1u << 20) - 20, 1u << 20, 3u << 20}) {
    for (bool footer : {false, true}) {
      if (footer && len < 20) continue;
      const std::string tag = Id3v2(len, footer);
      cases.push_back({tag + mpg.substr(0, 300000), "file:tagged.mp3"});
      cases.push_back({tag + wav.substr(0, 300000), "file:tagged"});
      cases.push_back({tag, "file:tag_only.mp3"});
    }
  }
  // Two demuxers with the full score: neither is chosen at that look. An AVI header with
  // NUT's start code inside its first look, and beyond it.
  std::string tie = avi.substr(0, 2048);
  tie.replace(1000, nutCode.size(), nutCode);
  cases.push_back({tie, "file:tie.avi"});
  std::string tieLater = avi.substr(0, 300000);
  tieLater.replace(1000, nutCode.size(), nutCode);
  cases.push_back({tieLater, "file:tie_later"});
  std::string tieBeyond = avi.substr(0, 300000);
  tieBeyond.replace(3000, nutCode.size(), nutCode);
  cases.push_back({tieBeyond, "file:tie_beyond.avi"});
  // Signatures that a probe finds anywhere: the Interplay one, whose last byte (a zero) the
  // padding after short bytes supplies, and NSV chunks after other bytes.
  const std::string interplay("Interplay MVE File\x1a\0\x1a", 21);
  cases.push_back({interplay, "file:ip"});
  cases.push_back({"xyz" + interplay, "file:ip"});
  cases.push_back({noise.substr(0, 5000) + interplay + noise.substr(0, 3000), "file:ip.mve"});
  cases.push_back({noise.substr(0, 100) + "NSVs" + noise.substr(0, 3000), "file:chunk"});
  cases.push_back({"NSVf" + noise.substr(0, 3000), "file:head.nsv"});
  cases.push_back({noise.substr(0, 3000), "file:name.nsv"});
  // A webcam stream's header at the start, and after other bytes.
  std::string webcam("\x18\x00\x40\x01\xf0\x00\x00\x00\x00\x10\x00\x00ML20", 16);
  webcam += noise.substr(0, 3000);
  cases.push_back({webcam, "file:cam"});
  cases.push_back({noise.substr(0, 10) + webcam, "file:cam"});
  cases.push_back({noise.substr(0, 40) + webcam, "file:cam"});
  for (const Case& c : cases) ExpectSameAnswer(c.bytes, c.name);
}

// A source that fails: the answer is FFmpeg's, whose own reading meets the failure.
TEST_F(FormatProbeTest, AReadThatFailsIsFfmpegsToAnswer) {
  class Failing : public MemorySource {
   public:
    Failing() : MemorySource(std::string(10000, 'x')) {}
    int64_t ReadAt(uint64_t offset, void* buf, size_t size) override {
      if (offset + size > 3000) return -1;
      return MemorySource::ReadAt(offset, buf, size);
    }
  };
  Failing theirs;
  const Answer want = FfmpegsAnswer(theirs, "file:f.wav");
  ASSERT_LT(want.score, 0);
  const Answer got = KitsAnswer(std::make_unique<Failing>(), "file:f.wav");
  EXPECT_EQ(got.score, want.score);
  EXPECT_EQ(got.format, "");
}

}  // namespace
}  // namespace mp::ffmpeg
