#include "backends/ffmpeg/file_rules.h"

extern "C" {
#include <libavutil/dict.h>
}

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "backends/ffmpeg/av_source.h"
#include "backends/ffmpeg/h264_sps.h"

namespace mp::ffmpeg {

namespace {

uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t Le16(const uint8_t* p) {
  return uint16_t(p[0] | p[1] << 8);
}

// Format records are small; anything larger is not one that we would hand on.
constexpr size_t kMaxRecord = 64 * 1024;
// The AVI header list holds the stream lists; super indexes make it a few kilobytes at most,
// and a larger one is read no further than this.
constexpr size_t kMaxHeaderList = 1024 * 1024;

}  // namespace

// Finds the first chunk `id` among the top-level chunks of a RIFF file, up to the "data" chunk.
bool FindRiffChunk(io::ByteSource& src, uint32_t id, RiffChunk* out) {
  std::vector<uint8_t> head;
  uint64_t pos = 12;
  for (int chunk = 0; chunk < 64; ++chunk) {
    if (!ReadAt(src, pos, 8, &head)) return false;
    uint32_t found = Le32(head.data()), size = Le32(head.data() + 4);
    if (found == id) {
      *out = {pos + 8, size};
      return true;
    }
    if (found == Fourcc("data")) return false;
    pos += 8 + uint64_t(size) + (size & 1);  // chunks are padded to even sizes
  }
  return false;
}

namespace {

// WAV: the one stream's record is the "fmt " chunk, found among the chunks before "data".
std::vector<StoredFormat> ReadWavFormat(io::ByteSource& src) {
  RiffChunk fmt;
  if (!FindRiffChunk(src, Fourcc("fmt "), &fmt)) return {};
  std::vector<StoredFormat> out(1);
  if (fmt.size >= sizeof(uint16_t) * 8 && fmt.size <= kMaxRecord &&
      ReadAt(src, fmt.body, fmt.size, &out[0].bytes))
    return out;
  return {};
}

// AVI: "RIFF" "AVI " then "LIST" "hdrl" holding one "LIST" "strl" per stream, in stream order,
// each with its "strf" record.
std::vector<StoredFormat> ReadAviFormats(io::ByteSource& src) {
  std::vector<uint8_t> head;
  if (!ReadAt(src, 12, 12, &head) || Le32(head.data()) != Fourcc("LIST") ||
      Le32(head.data() + 8) != Fourcc("hdrl"))
    return {};
  size_t listSize = std::min<size_t>(Le32(head.data() + 4), kMaxHeaderList);
  std::vector<uint8_t> list;
  ReadAt(src, 24, listSize >= 4 ? listSize - 4 : 0, &list);  // a short read keeps what came

  std::vector<StoredFormat> out;
  size_t pos = 0;
  while (pos + 8 <= list.size()) {
    uint32_t id = Le32(&list[pos]);
    size_t size = Le32(&list[pos + 4]);
    size_t body = pos + 8;
    if (size > list.size() - body) size = list.size() - body;
    if (id == Fourcc("LIST") && size >= 4 && Le32(&list[body]) == Fourcc("strl")) {
      StoredFormat stream;
      size_t p = body + 4, end = body + size;
      while (p + 8 <= end) {
        uint32_t sid = Le32(&list[p]);
        size_t ssize = std::min<size_t>(Le32(&list[p + 4]), end - (p + 8));
        if (sid == Fourcc("strf") && ssize <= kMaxRecord)
          stream.bytes.assign(list.begin() + static_cast<ptrdiff_t>(p + 8),
                              list.begin() + static_cast<ptrdiff_t>(p + 8 + ssize));
        p += 8 + ssize + (ssize & 1);
      }
      out.push_back(std::move(stream));
    }
    pos = body + size + (size & 1);
  }
  return out;
}

// Keeps a stored record only where it describes the stream that the demuxer made of it: the
// demuxer may skip or reorder streams of odd files, and a record that disagrees with it would
// tell the caller something that the back end does not deliver.
void CheckStoredFormats(const AVFormatContext& ctx, std::vector<StoredFormat>* stored) {
  stored->resize(ctx.nb_streams);
  for (unsigned i = 0; i < ctx.nb_streams; ++i) {
    auto& bytes = (*stored)[i].bytes;
    const AVCodecParameters& par = *ctx.streams[i]->codecpar;
    bool ok = false;
    if (par.codec_type == AVMEDIA_TYPE_AUDIO && bytes.size() >= 16) {
      uint16_t tag = Le16(bytes.data());
      // The extensible form names the real format in its sub-format GUID, as the demuxer does.
      uint32_t real = (tag == 0xFFFE && bytes.size() >= 40) ? Le32(bytes.data() + 24) : tag;
      ok = real == par.codec_tag && Le16(bytes.data() + 2) == par.ch_layout.nb_channels &&
           static_cast<int>(Le32(bytes.data() + 4)) == par.sample_rate;
      if (bytes.size() < 18) bytes.resize(18, 0);  // the old 16-byte record has no cbSize
    } else if (par.codec_type == AVMEDIA_TYPE_VIDEO && bytes.size() >= 40) {
      int32_t w = static_cast<int32_t>(Le32(bytes.data() + 4));
      int32_t h = static_cast<int32_t>(Le32(bytes.data() + 8));
      ok = w == par.width && (h == par.height || -int64_t(h) == par.height);
    }
    if (!ok) bytes.clear();
  }
}

}  // namespace

std::vector<StoredFormat> ReadStoredFormats(io::ByteSource& src, const AVFormatContext& ctx) {
  std::vector<StoredFormat> stored;
  const char* name = ctx.iformat ? ctx.iformat->name : "";
  bool wav = std::strcmp(name, "wav") == 0, avi = std::strcmp(name, "avi") == 0;
  if (wav || avi) {
    std::vector<uint8_t> riff;
    if (ReadAt(src, 0, 12, &riff) && Le32(riff.data()) == Fourcc("RIFF"))
      stored = wav ? ReadWavFormat(src) : ReadAviFormats(src);
  }
  CheckStoredFormats(ctx, &stored);
  return stored;
}

// Settles the pixel aspect from what the headers say: the container's own value wins, as
// players take it; else, for H.264, the sequence parameter set in the codec configuration, which
// spares opening a decoder (an H.264 decoder costs more than the rest of a probe together).
void ReadPixelAspects(AVFormatContext& ctx) {
  for (unsigned i = 0; i < ctx.nb_streams; ++i) {
    AVStream& st = *ctx.streams[i];
    AVCodecParameters& par = *st.codecpar;
    if (par.codec_type != AVMEDIA_TYPE_VIDEO) continue;
    if (st.sample_aspect_ratio.num > 0 && st.sample_aspect_ratio.den > 0) {
      par.sample_aspect_ratio = st.sample_aspect_ratio;
    } else if (par.sample_aspect_ratio.num == 0 && par.codec_id == AV_CODEC_ID_H264) {
      PixelAspect aspect;
      if (H264PixelAspect(par.extradata, static_cast<size_t>(std::max(par.extradata_size, 0)),
                          &aspect))
        par.sample_aspect_ratio =
            aspect.num ? AVRational{aspect.num, aspect.den} : AVRational{1, 1};
    }
  }
}

// Whether the headers left a field unknown that the media type or the length needs. Formats
// without a header (MPEG program and transport streams, elementary streams) learn their streams
// only from packets.
bool NeedsPackets(const AVFormatContext& ctx) {
  if ((ctx.ctx_flags & AVFMTCTX_NOHEADER) || ctx.nb_streams == 0) return true;
  for (unsigned i = 0; i < ctx.nb_streams; ++i) {
    const AVStream& st = *ctx.streams[i];
    const AVCodecParameters& par = *st.codecpar;
    if (!IsMediaStream(st)) continue;  // a cover picture needs no rate
    switch (par.codec_type) {
      case AVMEDIA_TYPE_VIDEO:
        if (par.codec_id == AV_CODEC_ID_NONE || par.width <= 0 || par.height <= 0) return true;
        if (StreamFrameRate(st) <= 0) return true;
        // Pixel shape decides the format block; most containers leave it to the bitstream.
        // Uncompressed frames carry no aspect of their own: theirs is square.
        if (par.sample_aspect_ratio.num == 0 && par.codec_id != AV_CODEC_ID_RAWVIDEO) return true;
        break;
      case AVMEDIA_TYPE_AUDIO:
        if (par.codec_id == AV_CODEC_ID_NONE || par.sample_rate <= 0 ||
            par.ch_layout.nb_channels <= 0)
          return true;
        break;
      default:
        break;
    }
  }
  return false;
}

// Where nothing states a length, a file of constant rate holds what its data holds: WAV files
// of streaming recorders declare "length unknown" (a data size of 0xFFFFFFFF, or larger than
// the file), and their length is the bytes after the header over the byte rate.
void EstimateLengthFromBitRate(AVFormatContext& ctx, int64_t dataStart, int64_t fileSize) {
  if (ctx.duration != AV_NOPTS_VALUE && ctx.duration > 0) return;
  int64_t bitRate = 0;
  for (unsigned i = 0; i < ctx.nb_streams; ++i) {
    const AVStream& st = *ctx.streams[i];
    if (st.duration != AV_NOPTS_VALUE && st.duration > 0) return;
    if (st.codecpar->bit_rate <= 0 || st.codecpar->bit_rate > INT64_MAX / 2 - bitRate) return;
    bitRate += st.codecpar->bit_rate;
  }
  if (bitRate <= 0 || dataStart < 0 || fileSize <= dataStart) return;
  double seconds = static_cast<double>(fileSize - dataStart) * 8 / static_cast<double>(bitRate);
  if (seconds > 0 && seconds < 1e9) ctx.duration = static_cast<int64_t>(seconds * AV_TIME_BASE);
}

namespace {

struct PacketFreer {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;

// Files up to this size may be read through to count frames where nothing else tells a rate or
// a length: a few milliseconds from the page cache.
constexpr int64_t kMaxReadThrough = 32 << 20;

// Counts the pictures of a raw MPEG-1/2 video stream in a buffer, and the time codes of its
// GOP headers. Field pictures count half each, so that a frame coded as two fields is one.
struct MpegVideoScan {
  double fps = 0;
  int64_t halves = 0;          // pictures, in half frames
  int64_t firstGop = -1;       // frame number of the first GOP's time code
  int64_t lastGop = -1;        // and of the last one
  int64_t halvesSinceGop = 0;  // pictures after the last GOP header

  // A GOP time code (25 bits after the start code) as a frame number; SMPTE drop-frame codes
  // skip two (four at 60 fps) numbers each minute except every tenth.
  int64_t TimeCodeFrames(const uint8_t* p) const {
    uint32_t v = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    bool drop = v >> 31;
    int64_t h = (v >> 26) & 31, m = (v >> 20) & 63, s = (v >> 13) & 63, f = (v >> 7) & 63;
    int64_t nominal = std::llround(fps);
    int64_t minutes = h * 60 + m;
    int64_t frames = (minutes * 60 + s) * nominal + f;
    if (drop && nominal % 30 == 0) frames -= nominal / 15 * (minutes - minutes / 10);
    return frames;
  }

  void Scan(const uint8_t* data, size_t size) {
    for (size_t i = 0; i + 4 <= size; ++i) {
      if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
      uint8_t code = data[i + 3];
      if (code == 0x00) {
        halves += 2;
        halvesSinceGop += 2;
      } else if (code == 0xB8 && i + 8 <= size) {
        lastGop = TimeCodeFrames(data + i + 4);
        if (firstGop < 0) firstGop = lastGop;
        halvesSinceGop = 0;
      } else if (code == 0xB5 && i + 7 <= size && (data[i + 4] >> 4) == 8 &&
                 (data[i + 6] & 3) != 3 && halves > 0) {
        // A picture coding extension of a field picture: the picture before it is half a frame.
        --halves;
        if (halvesSinceGop > 0) --halvesSinceGop;
      }
    }
  }
};

}  // namespace

// Raw MPEG-1 and MPEG-2 video (no system layer) states no length: FFmpeg estimates one from the
// sequence header's bit rate, which is often the "variable" marker (a length of a few
// milliseconds for seconds of video). The stream's own frames tell it instead: counted where the
// file is small enough to read through, else from the time codes of its first and last GOP.
void RawMpegVideoLength(io::ByteSource& src, AVFormatContext& ctx, int64_t fileSize) {
  if (!ctx.iformat || std::strcmp(ctx.iformat->name, "mpegvideo") != 0 || ctx.nb_streams != 1)
    return;
  AVStream& st = *ctx.streams[0];
  MpegVideoScan scan;
  scan.fps = StreamFrameRate(st);
  if (scan.fps <= 0 || fileSize <= 0) return;
  std::vector<uint8_t> buf;
  int64_t frames = 0;
  if (fileSize <= kMaxReadThrough) {
    if (!ReadAt(src, 0, static_cast<size_t>(fileSize), &buf)) return;
    scan.Scan(buf.data(), buf.size());
    frames = (scan.halves + 1) / 2;
  } else {
    // The time codes of the first GOP near the start and of the last one near the end.
    constexpr size_t kHead = 1 << 20, kTail = 4 << 20;
    ReadAt(src, 0, kHead, &buf);
    MpegVideoScan head = scan;
    head.Scan(buf.data(), buf.size());
    ReadAt(src, static_cast<uint64_t>(fileSize) - kTail, kTail, &buf);
    scan.Scan(buf.data(), buf.size());
    if (head.firstGop < 0 || scan.lastGop < head.firstGop) return;
    frames = scan.lastGop - head.firstGop + (scan.halvesSinceGop + 1) / 2;
  }
  if (frames <= 0) return;
  double seconds = static_cast<double>(frames) / scan.fps;
  st.nb_frames = frames;
  if (st.time_base.num > 0 && st.time_base.den > 0)
    st.duration = std::llround(seconds / av_q2d(st.time_base));
  ctx.duration = std::llround(seconds * AV_TIME_BASE);
}

// A WAV file cut short (a recording that stopped, a copy that broke off) declares more data than
// it holds, and FFmpeg takes its length from the declared sizes (of the data chunk, or of the
// fact chunk that compressed and float formats carry). Its length is what the data present
// holds at the stream's byte rate. The declared "length unknown" values are left to
// EstimateLengthFromBitRate.
void TrimCutShortWav(io::ByteSource& src, AVFormatContext& ctx, int64_t fileSize) {
  if (!ctx.iformat || std::strcmp(ctx.iformat->name, "wav") != 0 || ctx.nb_streams != 1) return;
  AVStream& st = *ctx.streams[0];
  if (st.codecpar->bit_rate <= 0 || fileSize <= 0) return;
  std::vector<uint8_t> riff;
  RiffChunk data;
  if (!ReadAt(src, 0, 4, &riff) || Le32(riff.data()) != Fourcc("RIFF") ||
      !FindRiffChunk(src, Fourcc("data"), &data))
    return;
  if (data.size == 0 || data.size == 0xFFFFFFFF) return;
  int64_t present = std::max<int64_t>(fileSize - static_cast<int64_t>(data.body), 0);
  if (present >= data.size) return;
  double held = static_cast<double>(present) * 8 / static_cast<double>(st.codecpar->bit_rate);
  if (StreamLengthSeconds(ctx, st) <= held + 0.001) return;
  if (st.time_base.num > 0 && st.time_base.den > 0)
    st.duration = std::llround(held / av_q2d(st.time_base));
  ctx.duration = std::llround(held * AV_TIME_BASE);
}

// Video streams for which nothing states a rate get frames over length, the frames counted by
// reading the packets of a file small enough to read through. Where the count is cut off, the
// rate stays unknown (0), and so does the frame count.
void RatesFromFrameCounts(AVFormatContext& ctx, int64_t fileSize) {
  std::vector<unsigned> unknown;
  for (unsigned i = 0; i < ctx.nb_streams; ++i) {
    const AVStream& st = *ctx.streams[i];
    if (st.codecpar->codec_type == AVMEDIA_TYPE_VIDEO && IsMediaStream(st) &&
        StreamFrameRate(st) <= 0 && StreamLengthSeconds(ctx, st) > 0)
      unknown.push_back(i);
  }
  if (unknown.empty() || fileSize <= 0 || fileSize > kMaxReadThrough) return;
  PacketPtr pkt(av_packet_alloc());
  if (!pkt) return;
  std::vector<int64_t> frames(ctx.nb_streams, 0);
  constexpr int kMaxPackets = 200000;
  int err = 0;
  for (int n = 0; n < kMaxPackets && (err = av_read_frame(&ctx, pkt.get())) >= 0; ++n) {
    if (pkt->stream_index >= 0 && static_cast<unsigned>(pkt->stream_index) < ctx.nb_streams)
      ++frames[static_cast<unsigned>(pkt->stream_index)];
    av_packet_unref(pkt.get());
  }
  if (err != AVERROR_EOF) return;
  for (unsigned i : unknown) {
    AVStream& st = *ctx.streams[i];
    double length = StreamLengthSeconds(ctx, st);
    if (frames[i] <= 0 || length <= 0) continue;
    av_reduce(&st.avg_frame_rate.num, &st.avg_frame_rate.den, frames[i] * 1000000,
              std::llround(length * 1000000), INT_MAX);
  }
}

// Where the codec's own header and the container's entry disagree on channels or sample rate,
// the codec's header is right. MPEG audio in MP4 and QuickTime: the sample entry's channel
// count is often the placeholder 2 that the ISO file format writes for every audio track, where
// the frames themselves are mono; FFmpeg's parser reads the first sample's header. Opus is coded at
// 48 kHz whatever rate a container's entry states (Matroska writes the rate of the recording that
// was encoded, which the Opus header keeps only as a note); its packets count time at 48 kHz, and
// every decoder delivers that rate.
void FormatFromCodecHeaders(io::ByteSource& src, AVFormatContext& ctx) {
  for (unsigned i = 0; i < ctx.nb_streams; ++i)
    if (ctx.streams[i]->codecpar->codec_id == AV_CODEC_ID_OPUS)
      ctx.streams[i]->codecpar->sample_rate = 48000;
  if (!ctx.iformat || !std::strstr(ctx.iformat->name, "mp4")) return;
  struct ParserCloser {
    void operator()(AVCodecParserContext* p) const { av_parser_close(p); }
  };
  for (unsigned i = 0; i < ctx.nb_streams; ++i) {
    AVStream& st = *ctx.streams[i];
    AVCodecParameters& par = *st.codecpar;
    if (par.codec_id != AV_CODEC_ID_MP1 && par.codec_id != AV_CODEC_ID_MP2 &&
        par.codec_id != AV_CODEC_ID_MP3)
      continue;
    const AVIndexEntry* first = avformat_index_get_entry(&st, 0);
    if (!first || first->size <= 0 || first->pos < 0) continue;
    std::vector<uint8_t> sample;
    ReadAt(src, static_cast<uint64_t>(first->pos), std::min(first->size, 8192), &sample);
    if (sample.size() < 4) continue;
    std::unique_ptr<AVCodecParserContext, ParserCloser> parser(av_parser_init(par.codec_id));
    CodecContextPtr cc(avcodec_alloc_context3(nullptr));
    if (!parser || !cc) continue;
    parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
    cc->codec_type = AVMEDIA_TYPE_AUDIO;
    cc->codec_id = par.codec_id;
    uint8_t* out = nullptr;
    int outSize = 0;
    av_parser_parse2(parser.get(), cc.get(), &out, &outSize, sample.data(),
                     static_cast<int>(sample.size()), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    if (cc->sample_rate <= 0 || cc->ch_layout.nb_channels <= 0) continue;
    par.sample_rate = cc->sample_rate;
    if (par.ch_layout.nb_channels != cc->ch_layout.nb_channels)
      av_channel_layout_copy(&par.ch_layout, &cc->ch_layout);
  }
}

namespace {

// Where the data of a stream starts: the position of its first packet, read now (nothing reads
// the file's packets after the open), else `fallback`. The position of the I/O after the header
// is no such mark: the Ogg demuxer, for one, has read on to the last page to learn the length.
int64_t FirstPacketPosition(AVFormatContext& ctx, unsigned stream, int64_t fallback) {
  PacketPtr pkt(av_packet_alloc());
  for (int n = 0; pkt && n < 64 && av_read_frame(&ctx, pkt.get()) >= 0; ++n) {
    bool found = pkt->stream_index == static_cast<int>(stream);
    int64_t pos = pkt->pos;
    av_packet_unref(pkt.get());
    if (found) return pos >= 0 ? pos : fallback;
  }
  return fallback;
}

// The first number of a tag's text, or -1.
int64_t TagNumber(const AVDictionary* tags, const char* key) {
  const AVDictionaryEntry* e = av_dict_get(tags, key, nullptr, 0);
  if (!e || !e->value || e->value[0] < '0' || e->value[0] > '9') return -1;
  char* end = nullptr;
  long long v = std::strtoll(e->value, &end, 10);
  return v > 0 ? v : -1;
}

}  // namespace

// Bits per second of each media stream where the file declares none, or a value that is no rate:
// Vorbis's "unset" nominal rate (0xFFFFFFFF or 0xFFFFFFFE, -1 or -2 read unsigned) and MPEG-1
// video's "variable" marker. In turn: the statistics tags that Matroska muxers write (BPS); the
// stream's size over its length where the container indexes every packet with its size (AVI,
// MP4; an index of key frames only has no sizes); and, where the file is that one stream, its
// bytes after the header over its length. Else 0: the rate cannot be known without reading the
// whole file.
void SettleBitRates(AVFormatContext& ctx, int64_t dataStart, int64_t fileSize,
                    const std::vector<double>& indexBytes) {
  constexpr int64_t kUnsetRate = 0xFFFFFFFE;
  constexpr int64_t kMpegVariableRate = 0x3FFFF * 400;
  int media = 0;
  for (unsigned i = 0; i < ctx.nb_streams; ++i) media += IsMediaStream(*ctx.streams[i]) ? 1 : 0;
  for (unsigned i = 0; i < ctx.nb_streams; ++i) {
    AVStream& st = *ctx.streams[i];
    AVCodecParameters& par = *st.codecpar;
    if (!IsMediaStream(st) || par.codec_type == AVMEDIA_TYPE_SUBTITLE) continue;
    bool marker = par.bit_rate == kMpegVariableRate && (par.codec_id == AV_CODEC_ID_MPEG1VIDEO ||
                                                        par.codec_id == AV_CODEC_ID_MPEG2VIDEO);
    if (par.bit_rate >= kUnsetRate || par.bit_rate < 0 || marker) par.bit_rate = 0;
    if (par.bit_rate > 0) continue;
    int64_t bps = TagNumber(st.metadata, "BPS");
    if (bps < 0) bps = TagNumber(st.metadata, "BPS-eng");
    if (bps > 0) {
      par.bit_rate = bps;
      continue;
    }
    double length = StreamLengthSeconds(ctx, st);
    if (length <= 0) continue;
    int n = i < indexBytes.size() ? 0 : avformat_index_get_entries_count(&st);
    double bytes = i < indexBytes.size() ? indexBytes[i] : 0;
    for (int k = 0; k < n; ++k) {
      const AVIndexEntry* e = avformat_index_get_entry(&st, k);
      if (!e || e->size <= 0) {
        bytes = 0;
        break;
      }
      bytes += e->size;
    }
    if (bytes <= 0 && media == 1) {
      int64_t start = FirstPacketPosition(ctx, i, dataStart);
      if (start >= 0 && fileSize > start) bytes = static_cast<double>(fileSize - start);
    }
    if (bytes > 0) par.bit_rate = std::llround(bytes * 8 / length);
  }
}

}  // namespace mp::ffmpeg
