#include "backends/ffmpeg/packet_census.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "backends/ffmpeg/av_file.h"
#include "backends/ffmpeg/av_source.h"
#include "backends/ffmpeg/matroska_census.h"
#include "backends/ffmpeg/ogg_census.h"

namespace mp::ffmpeg {
namespace {

// A file of more packets than this is not read through.
constexpr int kMaxCensusPackets = 400000;

struct PacketFreer {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

bool Is(const AVFormatContext& ctx, const char* name) {
  return ctx.iformat && ctx.iformat->name && std::strcmp(ctx.iformat->name, name) == 0;
}

bool Known(int64_t t) {
  return t != AV_NOPTS_VALUE && t > 0;
}

bool ValidBase(AVRational r) {
  return r.num > 0 && r.den > 0;
}

// A bit rate that a stream declares: none, or a Vorbis header's "unset" value, is no rate.
bool HasBitRate(const AVStream& st) {
  constexpr int64_t kUnsetRate = 0xFFFFFFFE;
  const int64_t r = st.codecpar->bit_rate;
  return r > 0 && r < kUnsetRate;
}

bool HasTag(const AVStream& st, const char* key) {
  return av_dict_get(st.metadata, key, nullptr, 0) != nullptr;
}

// The statistics tag "DURATION" that Matroska muxers write for each track
// ("00:00:05.760000000"), in seconds; -1 when absent or malformed.
double DurationTag(const AVStream& st) {
  const AVDictionaryEntry* e = av_dict_get(st.metadata, "DURATION", nullptr, 0);
  if (!e) e = av_dict_get(st.metadata, "DURATION-eng", nullptr, 0);
  unsigned h = 0, m = 0;
  double s = -1;
  char tail = 0;
  if (!e || !e->value || std::sscanf(e->value, "%u:%u:%lf%c", &h, &m, &s, &tail) != 3) return -1;
  if (m >= 60 || s < 0 || s >= 60) return -1;
  return h * 3600.0 + m * 60.0 + s;
}

bool IsAudioOrVideo(const AVStream& st) {
  return IsMediaStream(st) && (st.codecpar->codec_type == AVMEDIA_TYPE_AUDIO ||
                               st.codecpar->codec_type == AVMEDIA_TYPE_VIDEO);
}

// What one read through the packets counts for each stream.
struct Counts {
  int64_t packets = 0;
  int64_t bytes = 0;
  int64_t first = AV_NOPTS_VALUE;  // the earliest time, in the stream's base
  int64_t end = AV_NOPTS_VALUE;    // the latest time plus its packet's duration
};

// Reads every packet of the file through a second demuxer of the same format, so that the
// caller's stays where it is (not every demuxer can go back to its first packet: Matroska
// without cues cannot); false where the file cannot be opened again or the read stops before
// the end. Streams are numbered alike: the same demuxer on the same bytes finds them in the
// same order.
// With PARSE false the packets are counted as the demuxer gives them, before FFmpeg's parsers.
bool CountAll(const AVFormatContext& ctx, io::ByteSource& src, const std::string& hint, bool parse,
              std::vector<Counts>& counts) {
  counts.assign(ctx.nb_streams, Counts{});
  SecondDemuxer second;
  if (!OpenSecondDemuxer(ctx, src, hint, parse, &second)) return false;
  AVFormatContext* other = second.ctx.get();
  std::unique_ptr<AVPacket, PacketFreer> pkt(av_packet_alloc());
  if (!pkt) return false;
  int err = 0;
  for (int n = 0; n < kMaxCensusPackets && (err = av_read_frame(other, pkt.get())) >= 0; ++n) {
    if (pkt->stream_index >= 0 && static_cast<unsigned>(pkt->stream_index) < ctx.nb_streams) {
      Counts& c = counts[static_cast<unsigned>(pkt->stream_index)];
      ++c.packets;
      c.bytes += pkt->size;
      const int64_t t = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
      if (t != AV_NOPTS_VALUE) {
        if (c.first == AV_NOPTS_VALUE || t < c.first) c.first = t;
        const int64_t end = t + std::max<int64_t>(pkt->duration, 0);
        if (c.end == AV_NOPTS_VALUE || end > c.end) c.end = end;
      }
    }
    av_packet_unref(pkt.get());
  }
  return err == AVERROR_EOF;
}

// The bytes of a Matroska file's streams from its blocks, where the walk is sure that they
// count as the demuxer's packets do (matroska_census.h); false leaves them to CountAll.
bool CountBlocks(const AVFormatContext& ctx, io::ByteSource& src, std::vector<Counts>& counts) {
  std::vector<BlockCount> blocks;
  if (!CountMatroskaBlocks(ctx, src, kMaxCensusPackets, blocks)) return false;
  counts.assign(ctx.nb_streams, Counts{});
  for (unsigned i = 0; i < ctx.nb_streams; ++i) {
    counts[i].packets = blocks[i].packets;
    counts[i].bytes = blocks[i].bytes;
  }
  return true;
}

// The length that a stream's packets span, in seconds; -1 unknown.
double Span(const AVStream& st, const Counts& c) {
  if (c.first == AV_NOPTS_VALUE || c.end == AV_NOPTS_VALUE || c.end <= c.first ||
      !ValidBase(st.time_base))
    return -1;
  return static_cast<double>(c.end - c.first) * av_q2d(st.time_base);
}

// Matroska states one length for the file; each track's own is in its statistics tag. Video
// that ends before the sound has the frames of its own length, not of the file's.
void MatroskaTrackLengths(AVFormatContext& ctx) {
  for (unsigned i = 0; i < ctx.nb_streams; ++i) {
    AVStream& st = *ctx.streams[i];
    if (!IsAudioOrVideo(st) || Known(st.duration) || !ValidBase(st.time_base)) continue;
    const double seconds = DurationTag(st);
    if (seconds <= 0 || seconds > 1e9) continue;
    st.duration = std::llround(seconds / av_q2d(st.time_base));
  }
}

// Whether a Matroska file of several streams lacks the rate of one, with no statistics tag to
// tell it (WebM muxers write none).
bool MatroskaNeedsRates(const AVFormatContext& ctx) {
  int media = 0;
  bool missing = false;
  for (unsigned i = 0; i < ctx.nb_streams; ++i) {
    const AVStream& st = *ctx.streams[i];
    if (!IsAudioOrVideo(st)) continue;
    ++media;
    if (!HasBitRate(st) && !HasTag(st, "BPS") && !HasTag(st, "BPS-eng")) missing = true;
  }
  return media > 1 && missing;
}

// Whether a Matroska file's census needs only the bytes of its streams, which its packets give
// as well before FFmpeg's parsers as after: every track has a length of its own (no video
// track's span is measured), and none is of the codecs whose packets Matroska has parsed in
// full (MP3, MLP, TrueHD: their parser may cut and join the packets). The parsers of the
// others (Matroska asks for one on all but AAC and HEVC) take each packet as a whole frame and
// hand it on whole; reading without them is a third of the census's cost.
bool MatroskaBytesSuffice(const AVFormatContext& ctx) {
  for (unsigned i = 0; i < ctx.nb_streams; ++i) {
    const AVStream& st = *ctx.streams[i];
    if (!IsAudioOrVideo(st)) continue;
    const AVCodecID id = st.codecpar->codec_id;
    if (id == AV_CODEC_ID_MP3 || id == AV_CODEC_ID_MLP || id == AV_CODEC_ID_TRUEHD) return false;
    if (st.codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !Known(st.duration)) return false;
  }
  return true;
}

// The counts of an Ogg file's Theora streams from its pages, where the walk is sure of them and
// its streams are ctx's, one for one; false leaves the count to CountAll. Only the Theora
// streams' counts are used.
bool CountOgg(const AVFormatContext& ctx, io::ByteSource& src, std::vector<Counts>& counts) {
  std::vector<OggStreamCount> streams;
  if (!CountOggPackets(src, streams) || streams.size() != ctx.nb_streams) return false;
  counts.assign(ctx.nb_streams, Counts{});
  for (unsigned i = 0; i < ctx.nb_streams; ++i) {
    const AVCodecID id = ctx.streams[i]->codecpar->codec_id;
    if (id != (streams[i].theora ? AV_CODEC_ID_THEORA : AV_CODEC_ID_VORBIS)) return false;
    counts[i].packets = streams[i].packets;
    counts[i].bytes = streams[i].bytes;
  }
  return true;
}

bool HasTheora(const AVFormatContext& ctx) {
  for (unsigned i = 0; i < ctx.nb_streams; ++i)
    if (ctx.streams[i]->codecpar->codec_id == AV_CODEC_ID_THEORA) return true;
  return false;
}

// An MPEG program stream whose timestamps give no length: none, or at most two frames of its
// video (a muxer that stamped every packet alike).
bool ProgramStreamWithoutLength(const AVFormatContext& ctx) {
  if (!Is(ctx, "mpeg")) return false;
  const double length = Known(ctx.duration) ? static_cast<double>(ctx.duration) / AV_TIME_BASE : 0;
  for (unsigned i = 0; i < ctx.nb_streams; ++i) {
    const AVStream& st = *ctx.streams[i];
    if (IsMediaStream(st) && st.codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
        length * StreamFrameRate(st) <= 2)
      return true;
  }
  return false;
}

}  // namespace

void TakePacketCensus(AVFormatContext& ctx, io::ByteSource& src, const std::string& hint,
                      int64_t fileSize) {
  const bool matroska = Is(ctx, "matroska,webm");
  if (matroska) MatroskaTrackLengths(ctx);
  const bool rates = matroska && MatroskaNeedsRates(ctx);
  const bool theora = Is(ctx, "ogg") && HasTheora(ctx);
  const bool program = ProgramStreamWithoutLength(ctx);
  if (!(rates || theora || program) || fileSize <= 0 || fileSize > kMaxCensusBytes) return;
  std::vector<Counts> counts;
  const bool bytesOnly = rates && !theora && !program && MatroskaBytesSuffice(ctx);
  const bool pages = theora && !rates && !program && CountOgg(ctx, src, counts);
  if (!pages && !(bytesOnly && CountBlocks(ctx, src, counts)) &&
      !CountAll(ctx, src, hint, !bytesOnly, counts))
    return;

  for (unsigned i = 0; i < ctx.nb_streams; ++i) {
    AVStream& st = *ctx.streams[i];
    const Counts& c = counts[i];
    if (!IsAudioOrVideo(st) || c.packets <= 0) continue;
    const bool video = st.codecpar->codec_type == AVMEDIA_TYPE_VIDEO;

    // Frames at the rate that the sequence header states, where the timestamps say nothing.
    if (program && video) {
      const double fps = StreamFrameRate(st);
      if (fps <= 0) continue;
      const double seconds = static_cast<double>(c.packets) / fps;
      if (seconds <= StreamLengthSeconds(ctx, st) + 0.5 / fps) continue;
      st.nb_frames = c.packets;
      if (ValidBase(st.time_base)) st.duration = std::llround(seconds / av_q2d(st.time_base));
      ctx.duration = std::llround(seconds * AV_TIME_BASE);
      continue;
    }

    // A Theora screencast declares the rate of its clock and skips the frames that did not
    // change: its rate is the frames it holds over its length. A stream whose frames come at
    // the declared rate keeps it.
    if (theora && st.codecpar->codec_id == AV_CODEC_ID_THEORA) {
      const double length = StreamLengthSeconds(ctx, st);
      const double declared = StreamFrameRate(st);
      if (length <= 0 || declared <= 0) continue;
      // The header's nominal rate is mostly 0: the rate of the stream's bytes, read anyway.
      if (!HasBitRate(st) && c.bytes > 0)
        st.codecpar->bit_rate = std::llround(static_cast<double>(c.bytes) * 8 / length);
      const double held = static_cast<double>(c.packets) / length;
      if (std::fabs(held / declared - 1) <= 0.001) continue;
      av_reduce(&st.avg_frame_rate.num, &st.avg_frame_rate.den, c.packets * 1000000,
                std::llround(length * 1000000), INT_MAX);
      st.nb_frames = c.packets;
      continue;
    }

    if (!rates) continue;
    // A Matroska video track without a length of its own that ends before the file does (the
    // sound runs on) lasts as long as its packets span.
    if (video && !Known(st.duration) && ValidBase(st.time_base) && Span(st, c) > 0 &&
        Span(st, c) < StreamLengthSeconds(ctx, st))
      st.duration = std::llround(Span(st, c) / av_q2d(st.time_base));
    // Bytes over the stream's own length.
    if (!HasBitRate(st) && !HasTag(st, "BPS") && !HasTag(st, "BPS-eng")) {
      const double length = StreamLengthSeconds(ctx, st);
      if (length > 0 && c.bytes > 0)
        st.codecpar->bit_rate = std::llround(static_cast<double>(c.bytes) * 8 / length);
    }
  }
}

}  // namespace mp::ffmpeg
