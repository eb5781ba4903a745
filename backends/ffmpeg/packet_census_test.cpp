// The census reads a Matroska file without FFmpeg's parsers where it counts only the bytes of
// the streams: held to a read with them, stream by stream, on every Matroska file of the made
// media and of the real files.
#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "backends/ffmpeg/test_media.h"

namespace mp::ffmpeg::testing {
namespace {

namespace fs = std::filesystem;

fs::path RealCorpus() {
  if (const char* d = std::getenv("MP_REAL_CORPUS"); d && *d) return d;
  if (const char* d = std::getenv("XDG_CACHE_HOME"); d && *d)
    return fs::path(d) / "mediaprobe" / "samples";
  const char* home = std::getenv("HOME");
  return fs::path(home ? home : "/") / ".cache" / "mediaprobe" / "samples";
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

}  // namespace
}  // namespace mp::ffmpeg::testing
