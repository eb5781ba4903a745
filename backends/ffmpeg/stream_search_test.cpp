// The stream-info search given the parameter sets' answers ends where FFmpeg's own search ends:
// every field of the file, its streams and their codec parameters, and the packets read after
// it, the same on made transport streams of each kind; and it is taken only where the first
// packet settles what the search would decode. A search that drops its packets as it goes ends
// the same on program and transport streams, whether it stops at the file's end, at its length
// limit or at its byte limit, and only those formats let it. A program stream's search that
// reads its MPEG-2 video's first headers instead of decoding them ends the same, on every kind
// of such video; any other video keeps its decoder.
#include "backends/ffmpeg/stream_search.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "backends/ffmpeg/av_file.h"
#include "backends/ffmpeg/av_source.h"
#include "backends/ffmpeg/test_media.h"
#include "tests/support/test_support.h"

namespace mp::ffmpeg::testing {
namespace {

std::string Rational(AVRational r) {
  return std::to_string(r.num) + "/" + std::to_string(r.den);
}

// Every field that the search sets or that the probe reads afterwards, as text.
std::string Describe(const AVFormatContext& ctx) {
  std::string d;
  auto add = [&d](const char* name, int64_t v) {
    d += name;
    d += '=';
    d += std::to_string(v);
    d += ' ';
  };
  add("duration", ctx.duration);
  add("estimated", ctx.duration_estimation_method);
  add("start", ctx.start_time);
  add("bitrate", ctx.bit_rate);
  add("streams", ctx.nb_streams);
  for (unsigned i = 0; i < ctx.nb_streams; ++i) {
    const AVStream& st = *ctx.streams[i];
    const AVCodecParameters& p = *st.codecpar;
    d += "\n#" + std::to_string(i) + " tb=" + Rational(st.time_base) +
         " r=" + Rational(st.r_frame_rate) + " avg=" + Rational(st.avg_frame_rate) +
         " sar=" + Rational(st.sample_aspect_ratio) + " psar=" + Rational(p.sample_aspect_ratio) +
         " ";
    add("id", st.id);
    add("start", st.start_time);
    add("duration", st.duration);
    add("frames", st.nb_frames);
    add("disposition", st.disposition);
    add("type", p.codec_type);
    add("codec", p.codec_id);
    add("tag", p.codec_tag);
    add("extradata", p.extradata_size);
    char hex[3];
    for (int k = 0; k < p.extradata_size; ++k) {
      std::snprintf(hex, sizeof hex, "%02x", p.extradata[k]);
      d += hex;
    }
    d += ' ';
    add("format", p.format);
    add("bit_rate", p.bit_rate);
    add("coded_bits", p.bits_per_coded_sample);
    add("raw_bits", p.bits_per_raw_sample);
    add("profile", p.profile);
    add("level", p.level);
    add("width", p.width);
    add("height", p.height);
    add("field_order", p.field_order);
    add("range", p.color_range);
    add("primaries", p.color_primaries);
    add("trc", p.color_trc);
    add("space", p.color_space);
    add("chroma", p.chroma_location);
    add("delay", p.video_delay);
    add("channels", p.ch_layout.nb_channels);
    add("order", p.ch_layout.order);
    add("mask", p.ch_layout.order == AV_CHANNEL_ORDER_NATIVE
                    ? static_cast<int64_t>(p.ch_layout.u.mask)
                    : 0);
    add("rate", p.sample_rate);
    add("align", p.block_align);
    add("frame_size", p.frame_size);
    add("side_data", st.nb_side_data);
    for (int k = 0; k < st.nb_side_data; ++k) {
      const AVPacketSideData& sd = st.side_data[k];
      d += std::to_string(sd.type) + ":";
      for (size_t b = 0; b < sd.size; ++b) {
        std::snprintf(hex, sizeof hex, "%02x", sd.data[b]);
        d += hex;
      }
      d += ' ';
    }
  }
  add("flags", ctx.flags);
  return d;
}

struct Searched {
  std::string described;
  std::string packets;  // the first packets read after the search
  std::vector<unsigned> prepared;
  bool dropped = false;  // the search dropped its packets as it went
  bool video = false;    // the search read the MPEG-2 video's headers instead of decoding them
  bool taken = false;    // and what they state was given to the stream
};

struct PacketFreer {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// Opens path as the probe does and runs the search, given the parameter sets' answers or not,
// dropping its packets where it may or not, reading a program stream's MPEG-2 video headers
// where it may or not.
Searched Search(const std::string& path, bool prepare, bool drop = false, bool video = false) {
  Searched out;
  std::string problem;
  int number = 0;
  auto source = OpenAvSource(path, &problem, &number);
  EXPECT_TRUE(source) << path << ": " << problem;
  if (!source) return out;
  std::unique_ptr<AVIOContext, IoContextCloser> io(MakeSourceIo(*source));
  AVFormatContext* raw = avformat_alloc_context();
  raw->pb = io.get();
  const std::string hint = HintName(path);
  EXPECT_GE(avformat_open_input(&raw, hint.c_str(), nullptr, nullptr), 0) << path;
  if (!raw) return out;
  std::unique_ptr<AVFormatContext, FormatContextCloser> ctx(raw);
  SearchOptions options;
  if (prepare) PrepareStreamSearch(*ctx, *source->bytes, hint, &options);
  out.prepared = options.Prepared();
  out.dropped = drop && LetSearchDropPackets(*ctx);
  out.video = video && PrepareProgramVideo(*ctx, *source->bytes, &options);
  EXPECT_GE(avformat_find_stream_info(ctx.get(), options.Get()), 0) << path;
  if (out.dropped) {
    EXPECT_TRUE(SearchDroppedOnlyWhatItWould(*ctx)) << path;
  }
  out.taken = out.video && TakeProgramVideo(*ctx, options);
  EXPECT_EQ(ctx->video_codec, nullptr);
  out.described = Describe(*ctx);
  std::unique_ptr<AVPacket, PacketFreer> pkt(av_packet_alloc());
  char line[160];
  for (int n = 0; n < 120 && av_read_frame(ctx.get(), pkt.get()) >= 0; ++n) {
    std::snprintf(line, sizeof line, "%d %lld %lld %lld %d %d %lld\n", pkt->stream_index,
                  static_cast<long long>(pkt->pts), static_cast<long long>(pkt->dts),
                  static_cast<long long>(pkt->duration), pkt->size, pkt->flags,
                  static_cast<long long>(pkt->pos));
    out.packets += line;
    av_packet_unref(pkt.get());
  }
  return out;
}

struct Case {
  const char* file;
  std::vector<unsigned> prepared;  // the streams that take the parameter sets' answers
};

TEST(StreamSearchTest, EndsWhereTheDecodingSearchEnds) {
  SilenceFfmpegLogging();
  const Case cases[] = {
      // B-frames in a pyramid: the stated delay of two frames settles the search.
      {"search/b_pyramid.ts", {0}},
      {"search/mbaff.ts", {0}},
      {"search/full_range.ts", {0}},
      {"search/high422_10.ts", {0}},
      {"search/anamorphic.ts", {0}},
      {"search/gop10.ts", {0}},
      {"search/two_videos.ts", {0, 1}},
      // No B-frames: a stated delay of none, no other parameter sets later.
      {"search/no_b.ts", {0}},
      {"search/no_b_long.ts", {0}},
      // A picture among the seven that FFmpeg decodes changes what the first one stated.
      {"search/new_sps.ts", {}},
      {"search/new_transfer.ts", {}},
      // A delay of one frame: the search takes it from the decoder after the first packet.
      {"search/one_b.ts", {}},
      // The first packet starts no picture: no parameter sets before it.
      {"search/cut_gop.ts", {}},
      // HEVC: a delay of two frames, or none.
      {"search/hevc.ts", {0}},
      {"search/hevc_no_b.ts", {0}},
      {"search/hevc_hdr10.ts", {0}},
      {"search/hevc_one.ts", {0}},
      {"search/h264_one.ts", {0}},
      // Other codecs take FFmpeg's search as it is.
      {"details/interlaced.ts", {}},
      {"details/cc.ts", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = MediaPath(c.file);
    Searched full = Search(path, false);
    Searched cheap = Search(path, true);
    EXPECT_EQ(cheap.prepared, c.prepared);
    EXPECT_EQ(cheap.described, full.described);
    EXPECT_EQ(cheap.packets, full.packets);
    EXPECT_FALSE(full.packets.empty());
  }
}

TEST(StreamSearchTest, DroppingThePacketsEndsAsKeepingThem) {
  SilenceFfmpegLogging();
  const char* files[] = {
      // Program streams that end before the search's limits: MPEG-2 with MP2, MPEG-1 alone,
      // with a variable rate, without timestamps, without B-frames, a pixel aspect, DVD LPCM
      // and navigation packets (as a DVD's VOB holds them).
      "ps_mpeg2_mp2.mpg",
      "mpeg1_video.mpg",
      "mpeg1_vbr.mpg",
      "ps_no_timestamps.mpg",
      "search/ps_mpeg1_no_b.mpg",
      "anamorphic_mpeg2.mpg",
      "dvd_lpcm.mpg",
      "dvd_nav.mpg",
      // Interlaced 4:2:2 with MP2 and AC-3 past the length limit; noise past the byte limit.
      "search/ps_long_422.mpg",
      "search/ps_big.mpg",
      // Transport streams: MPEG-2 interlaced, with captions, H.264 with AAC.
      "details/interlaced.ts",
      "details/cc.ts",
      "search/b_pyramid.ts",
  };
  for (const char* file : files) {
    SCOPED_TRACE(file);
    const std::string path = MediaPath(file);
    for (bool prepare : {false, true}) {
      Searched kept = Search(path, prepare);
      Searched dropped = Search(path, prepare, true);
      EXPECT_TRUE(dropped.dropped);
      EXPECT_EQ(dropped.described, kept.described);
      EXPECT_EQ(dropped.packets, kept.packets);
      EXPECT_FALSE(kept.packets.empty());
    }
  }
}

TEST(StreamSearchTest, DropsPacketsOnlyWhereTheEndIsRead) {
  SilenceFfmpegLogging();
  // Formats whose kept packets the reader is given: an elementary stream, headers with an index.
  for (const char* file : {"raw162.m2v", "details/cc.m2v", "details/vfr.mp4", "short_video.mkv"}) {
    SCOPED_TRACE(file);
    Searched s = Search(MediaPath(file), false, true);
    EXPECT_FALSE(s.dropped);
    EXPECT_FALSE(s.packets.empty());
  }
  // A search that never reached the file's end (here: none ran) tells that what it dropped
  // was the reader's, and leaves the context as it found it.
  const std::string path = MediaPath("ps_mpeg2_mp2.mpg");
  std::string problem;
  int number = 0;
  auto source = OpenAvSource(path, &problem, &number);
  ASSERT_TRUE(source) << problem;
  std::unique_ptr<AVIOContext, IoContextCloser> io(MakeSourceIo(*source));
  AVFormatContext* raw = avformat_alloc_context();
  raw->pb = io.get();
  ASSERT_GE(avformat_open_input(&raw, HintName(path).c_str(), nullptr, nullptr), 0);
  std::unique_ptr<AVFormatContext, FormatContextCloser> ctx(raw);
  const int flags = ctx->flags;
  ASSERT_TRUE(LetSearchDropPackets(*ctx));
  EXPECT_FALSE(LetSearchDropPackets(*ctx));  // already dropping
  EXPECT_FALSE(SearchDroppedOnlyWhatItWould(*ctx));
  EXPECT_EQ(ctx->flags, flags);
  EXPECT_EQ(ctx->duration_estimation_method, AVFMT_DURATION_FROM_PTS);
}

TEST(StreamSearchTest, ReadingTheMpeg2HeadersEndsAsDecodingThem) {
  SilenceFfmpegLogging();
  struct VideoCase {
    const char* file;
    bool video;  // the search may read the headers
    bool taken;  // and the stream takes what they state
  };
  const VideoCase cases[] = {
      // MPEG-2 with MP2, anamorphic 16:9, with DVD LPCM, with navigation packets as in a VOB.
      {"ps_mpeg2_mp2.mpg", true, true},
      {"anamorphic_mpeg2.mpg", true, true},
      {"dvd_lpcm.mpg", true, true},
      {"dvd_nav.mpg", true, true},
      // Interlaced 4:2:2 with MP2 and AC-3; noise past the byte limit; BT.709 colours and 4:3
      // in a sequence display extension.
      {"search/ps_long_422.mpg", true, true},
      {"search/ps_big.mpg", true, true},
      {"search/ps_colours.mpg", true, true},
      // A second video stream: its decoder was kept from opening too, so the file is opened
      // again as it is.
      {"search/ps_two_videos.mpg", true, false},
      // MPEG-1 (its decoder sets the delay that the search's timestamps take), a transport
      // stream (its streams take options of their own).
      {"mpeg1_video.mpg", false, false},
      {"mpeg1_vbr.mpg", false, false},
      {"search/ps_mpeg1_no_b.mpg", false, false},
      {"details/interlaced.ts", false, false},
  };
  for (const VideoCase& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = MediaPath(c.file);
    Searched decoded = Search(path, false);
    for (bool drop : {false, true}) {
      Searched read = Search(path, false, drop, true);
      EXPECT_EQ(read.video, c.video);
      EXPECT_EQ(read.taken, c.taken);
      if (!read.taken) continue;
      EXPECT_EQ(read.described, decoded.described);
      EXPECT_EQ(read.packets, decoded.packets);
    }
  }
}

TEST(StreamSearchTest, TakesOnlyMpeg2HeadersThatADecoderTakesAsTheyAre) {
  // A sequence header (640x360, 16:9, 25 frames a second, the bit rate unstated), its extension
  // (Main profile at Main level, 4:2:0), a group of pictures and a picture, as an encoder
  // writes them; then the same with one thing changed each.
  const std::vector<uint8_t> good = {0,    0,    1, 0xB3, 0x28, 0x01, 0x68, 0x32, 0xFF, 0xFF,
                                     0xE0, 0x88, 0, 0,    1,    0xB5, 0x14, 0x8A, 0x00, 0x01,
                                     0x00, 0x00, 0, 0,    1,    0xB8, 0x00, 0x08, 0x00, 0x40,
                                     0,    0,    1, 0x00, 0x00, 0x0F, 0xFF, 0xF8};
  Mpeg2Start s;
  ASSERT_TRUE(ReadMpeg2Start(good.data(), good.size(), &s));
  EXPECT_EQ(s.width, 640);
  EXPECT_EQ(s.height, 360);
  EXPECT_EQ(s.format, AV_PIX_FMT_YUV420P);
  EXPECT_EQ(s.profile, 4);
  EXPECT_EQ(s.level, 8);
  EXPECT_EQ(av_cmp_q(s.sar, AVRational{1, 1}), 0);  // 16:9 of 640x360
  EXPECT_EQ(s.maxBitRate, 0);
  EXPECT_EQ(s.bufferSize, 17 * 1024 * 16);
  struct Change {
    const char* what;
    size_t at;
    uint8_t byte;
  };
  const Change changes[] = {
      {"no marker after the bit rate", 10, 0xC0}, {"a forbidden aspect", 7, 0x02},
      {"a frame rate of FFmpeg's own", 7, 0x39},  {"a zero width", 4, 0x00},
      {"MPEG-1: no extension", 15, 0xB8},         {"a display extension first", 16, 0x24},
      {"a slice before the picture", 25, 0x01},   {"another sequence header before it", 25, 0xB3},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bad = good;
    bad[c.at] = c.byte;
    if (c.at == 4) bad[5] = 0x00;  // the width's low bits too
    EXPECT_FALSE(ReadMpeg2Start(bad.data(), bad.size(), &s));
  }
  // Cut short anywhere before the picture header.
  for (size_t n : {size_t{3}, size_t{9}, size_t{14}, size_t{20}, size_t{30}})
    EXPECT_FALSE(ReadMpeg2Start(good.data(), n, &s)) << n;
}

TEST(StreamSearchTest, ProgramStreamsOpenAsTheWholeSearchOpensThem) {
  SilenceFfmpegLogging();
  // Through the probe's own opening, with the search's savings and without: alike, also where
  // the search found what it was not prepared for and the file is opened again.
  for (const char* file : {"ps_mpeg2_mp2.mpg", "search/ps_colours.mpg", "search/ps_two_videos.mpg",
                           "search/ps_long_422.mpg", "mpeg1_video.mpg"}) {
    SCOPED_TRACE(file);
    OpenedFile cheap, whole;
    const HRESULT hrCheap =
        OpenMediaFile(MediaPath(file), &cheap, Reuse::kNo, Index::kCutWhereSame);
    const HRESULT hrWhole = OpenMediaFile(MediaPath(file), &whole, Reuse::kNo, Index::kWhole);
    EXPECT_EQ(hrCheap, S_OK);
    EXPECT_EQ(DescribeOpened(cheap, hrCheap), DescribeOpened(whole, hrWhole));
  }
}

// Whether FFmpeg reads path as an MPEG program or transport stream whose search succeeds.
bool SearchableMpegStream(const std::string& path) {
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return false;
  std::unique_ptr<AVFormatContext, FormatContextCloser> ctx(raw);
  const char* name = ctx->iformat->name;
  return (std::strcmp(name, "mpeg") == 0 || std::strcmp(name, "mpegts") == 0) &&
         avformat_find_stream_info(ctx.get(), nullptr) >= 0 && ctx->nb_streams > 0;
}

TEST(StreamSearchTest, EveryProgramAndTransportStreamOfTheMediaAndTheRealFilesEndsTheSame) {
  SilenceFfmpegLogging();
  namespace fs = std::filesystem;
  std::vector<fs::path> folders = {fs::path(MediaPath(""))};
  if (fs::is_directory(mp::testing::RealCorpus())) folders.emplace_back(mp::testing::RealCorpus());
  int compared = 0;
  for (const fs::path& folder : folders) {
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
      const std::string path = e.path().string();
      if (!e.is_regular_file() || e.path().filename().string().front() == '.' ||
          !SearchableMpegStream(path))
        continue;
      SCOPED_TRACE(path);
      Searched plain = Search(path, false);
      Searched cheap = Search(path, true, true, true);
      if (cheap.video && !cheap.taken) continue;  // opened again as it is
      EXPECT_EQ(cheap.described, plain.described);
      EXPECT_EQ(cheap.packets, plain.packets);
      ++compared;
    }
  }
  EXPECT_GT(compared, 0) << "no program or transport stream among the media";
}

TEST(StreamSearchTest, LeavesOtherFormatsAsTheyAre) {
  SilenceFfmpegLogging();
  // H.264 in a container with a header: its search needs nothing of this.
  for (const char* file : {"details/movtext_ac3.mp4", "details/vfr.mp4"}) {
    SCOPED_TRACE(file);
    EXPECT_TRUE(Search(MediaPath(file), true).prepared.empty());
  }
}

}  // namespace
}  // namespace mp::ffmpeg::testing
