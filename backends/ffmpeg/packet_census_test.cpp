// The census reads a Matroska file without FFmpeg's parsers where it counts only the bytes of
// the streams: held to a read with them, stream by stream, on every Matroska file of the made
// media and of the real files. It counts an Ogg file's Theora packets from the pages: held to
// FFmpeg's demuxer on every Ogg file of the made media and of the real files, and on damaged
// copies of one.
#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "backends/ffmpeg/ogg_census.h"
#include "backends/ffmpeg/test_media.h"
#include "platform/io/byte_source.h"
#include "tests/support/test_support.h"

namespace mp::ffmpeg::testing {
namespace {

namespace fs = std::filesystem;

// The real-file corpus (tests/media/real_corpus.sh), found as every test finds it.
fs::path RealCorpus() {
  return mp::testing::RealCorpus();
}

// The bytes of each audio and video stream of a Matroska file whose packets are counted alike
// either way (not MP3, MLP or TrueHD), read through; empty when PATH is no Matroska file.
std::map<unsigned, int64_t> Bytes(const std::string& path, bool parse) {
  std::map<unsigned, int64_t> bytes;
  AVFormatContext* ctx = avformat_alloc_context();
  if (!ctx) return bytes;
  if (!parse) ctx->flags |= AVFMT_FLAG_NOPARSE;
  if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0) return bytes;
  if (std::strcmp(ctx->iformat->name, "matroska,webm") == 0) {
    AVPacket* pkt = av_packet_alloc();
    while (pkt && av_read_frame(ctx, pkt) >= 0) {
      const AVCodecParameters& p = *ctx->streams[pkt->stream_index]->codecpar;
      if ((p.codec_type == AVMEDIA_TYPE_AUDIO || p.codec_type == AVMEDIA_TYPE_VIDEO) &&
          p.codec_id != AV_CODEC_ID_MP3 && p.codec_id != AV_CODEC_ID_MLP &&
          p.codec_id != AV_CODEC_ID_TRUEHD)
        bytes[static_cast<unsigned>(pkt->stream_index)] += pkt->size;
      av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
  }
  avformat_close_input(&ctx);
  return bytes;
}

class PacketCensusTest : public BackendTest {};

TEST_F(PacketCensusTest, MatroskaStreamsHaveTheSameBytesWithoutParsers) {
  std::vector<fs::path> folders = {fs::path(MediaPath(""))};
  if (fs::is_directory(RealCorpus())) folders.push_back(RealCorpus());
  int streams = 0;
  for (const fs::path& folder : folders) {
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
      if (!e.is_regular_file() || e.path().filename().string().front() == '.') continue;
      const std::map<unsigned, int64_t> parsed = Bytes(e.path().string(), true);
      if (parsed.empty()) continue;
      EXPECT_EQ(Bytes(e.path().string(), false), parsed) << e.path();
      streams += static_cast<int>(parsed.size());
    }
  }
  EXPECT_GT(streams, 0) << "no Matroska stream in the media";
}

// What FFmpeg's demuxer with its parsers hands on of an Ogg file, as the census reads it: each
// stream's codec, and a Theora stream's packets and bytes; whether it read to the end within
// the census's bound. No streams where PATH is no Ogg file.
struct Demuxed {
  bool whole = false;
  std::vector<OggStreamCount> streams;
  std::vector<AVCodecID> codecs;
};

Demuxed Demux(const std::string& path) {
  Demuxed d;
  AVFormatContext* ctx = nullptr;
  if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0) return d;
  if (std::strcmp(ctx->iformat->name, "ogg") == 0) {
    std::vector<OggStreamCount> counts(ctx->nb_streams);
    AVPacket* pkt = av_packet_alloc();
    int err = 0;
    for (int n = 0; pkt && n < 400000 && (err = av_read_frame(ctx, pkt)) >= 0; ++n) {
      const auto i = static_cast<unsigned>(pkt->stream_index);
      if (i < counts.size() && ctx->streams[i]->codecpar->codec_id == AV_CODEC_ID_THEORA) {
        ++counts[i].packets;
        counts[i].bytes += pkt->size;
      }
      av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    d.whole = err == AVERROR_EOF;
    for (unsigned i = 0; i < counts.size(); ++i) {
      d.codecs.push_back(ctx->streams[i]->codecpar->codec_id);
      counts[i].theora = d.codecs.back() == AV_CODEC_ID_THEORA;
      if (!counts[i].theora) counts[i].packets = counts[i].bytes = 0;
    }
    d.streams = counts;
  }
  avformat_close_input(&ctx);
  return d;
}

// Whether the page walk answers for PATH; where it does, its counts are the demuxer's.
bool WalkAgrees(const std::string& path, const Demuxed& d) {
  std::string problem;
  int number = 0;
  std::unique_ptr<io::ByteSource> src = io::OpenSource(path, &problem, &number);
  EXPECT_TRUE(src) << path << ": " << problem;
  std::vector<OggStreamCount> walked;
  if (!src || !CountOggPackets(*src, walked)) return false;
  EXPECT_TRUE(d.whole) << path;
  EXPECT_EQ(walked.size(), d.streams.size()) << path;
  for (size_t i = 0; i < walked.size() && i < d.streams.size(); ++i) {
    EXPECT_EQ(walked[i].theora, d.streams[i].theora) << path << " stream " << i;
    if (!walked[i].theora) {
      EXPECT_EQ(d.codecs[i], AV_CODEC_ID_VORBIS) << path << " stream " << i;
      continue;
    }
    EXPECT_EQ(walked[i].packets, d.streams[i].packets) << path << " stream " << i;
    EXPECT_EQ(walked[i].bytes, d.streams[i].bytes) << path << " stream " << i;
  }
  return true;
}

TEST_F(PacketCensusTest, OggPagesCountWhatTheDemuxerHandsOn) {
  std::vector<fs::path> folders = {fs::path(MediaPath(""))};
  if (fs::is_directory(RealCorpus())) folders.push_back(RealCorpus());
  int files = 0, walked = 0;
  for (const fs::path& folder : folders) {
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
      if (!e.is_regular_file() || e.path().filename().string().front() == '.') continue;
      const Demuxed d = Demux(e.path().string());
      if (d.streams.empty()) continue;
      ++files;
      if (WalkAgrees(e.path().string(), d)) ++walked;
    }
  }
  EXPECT_GT(files, 0) << "no Ogg file in the media";
  // The made Theora files (with Vorbis, and one that skips frames) at least take the walk.
  EXPECT_GE(walked, 2);
}

// The byte offsets where pages begin.
std::vector<size_t> Pages(const std::string& bytes) {
  std::vector<size_t> at;
  for (size_t p = bytes.find("OggS"); p != std::string::npos; p = bytes.find("OggS", p + 1))
    at.push_back(p);
  return at;
}

TEST_F(PacketCensusTest, DamagedOggPagesAreCountedAsTheDemuxerDoesOrLeftToIt) {
  std::ifstream in(MediaPath("theora.ogv"), std::ios::binary);
  const std::string good{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::vector<size_t> pages = Pages(good);
  ASSERT_GT(pages.size(), 8u);
  const size_t middle = pages[pages.size() / 2];
  struct Case {
    const char* name;
    std::function<std::string(std::string)> damage;
    bool walked;  // whether the walk answers (then alike) or leaves the file to the demuxer
  };
  const Case cases[] = {
      {"cut inside the last page", [](std::string b) { return b.substr(0, b.size() - 100); }, true},
      {"cut inside a page's header", [&](std::string b) { return b.substr(0, middle + 10); },
       false},
      {"cut inside a segment table", [&](std::string b) { return b.substr(0, middle + 28); }, true},
      {"cut inside a middle page", [&](std::string b) { return b.substr(0, middle + 300); }, true},
      {"a bad checksum",
       [&](std::string b) {
         b[middle + 40] ^= 0x55;
         return b;
       },
       false},
      {"garbage between pages", [&](std::string b) { return b.insert(middle, "garbage"); }, false},
      {"garbage holding a capture pattern",
       [&](std::string b) { return b.insert(middle, "xxOggSxx"); }, false},
      {"garbage after the last page", [](std::string b) { return b + "tail"; }, false},
      {"two bytes after the last page", [](std::string b) { return b + "zz"; }, true},
  };
  const fs::path dir = fs::path(::testing::TempDir()) / "ogg_census_damaged";
  fs::create_directories(dir);
  for (const Case& c : cases) {
    const fs::path file = dir / "damaged.ogv";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.damage(good);
    const Demuxed d = Demux(file.string());
    ASSERT_FALSE(d.streams.empty()) << c.name;
    EXPECT_EQ(WalkAgrees(file.string(), d), c.walked) << c.name;
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace mp::ffmpeg::testing
