#include "backends/ffmpeg/av_file.h"

#include "backends/ffmpeg/av_source.h"
#include "backends/ffmpeg/h264_sps.h"

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "backends/ffmpeg/format_names.h"
#include "backends/ffmpeg/matroska_tags.h"
#include "backends/ffmpeg/packet_census.h"
#include "platform/com/unique_fd.h"

namespace mp::ffmpeg {

namespace {

struct DictionaryFreer {
  void operator()(AVDictionary* d) const { av_dict_free(&d); }
};
using DictionaryPtr = std::unique_ptr<AVDictionary, DictionaryFreer>;

void DropLogLine(void*, int, const char*, va_list) {}

HRESULT FromErrno(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
    case EISDIR:
      return HRESULT_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
      return E_ACCESSDENIED;
    case ENOMEM:
      return E_OUTOFMEMORY;
    default:
      return E_FAIL;
  }
}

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

// A chunk of a RIFF file: where its body starts and the size that its header declares.
struct RiffChunk {
  uint64_t body = 0;
  uint32_t size = 0;
};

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

// Bits per second of each media stream where the file declares none, or a value that is no rate:
// Vorbis's "unset" nominal rate (0xFFFFFFFF or 0xFFFFFFFE, -1 or -2 read unsigned) and MPEG-1
// video's "variable" marker. In turn: the statistics tags that Matroska muxers write (BPS); the
// stream's size over its length where the container indexes every packet with its size (AVI,
// MP4; an index of key frames only has no sizes); and, where the file is that one stream, its
// bytes after the header over its length. Else 0: the rate cannot be known without reading the
// whole file.
void SettleBitRates(AVFormatContext& ctx, int64_t dataStart, int64_t fileSize) {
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
    int n = avformat_index_get_entries_count(&st);
    double bytes = 0;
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

// The first bytes of a file (fewer for a shorter one).
std::string FileHead(io::ByteSource& src, size_t size) {
  std::vector<uint8_t> buf;
  ReadAt(src, 0, size, &buf);
  return std::string(buf.begin(), buf.end());
}

// Whether an MP4 or QuickTime file has its index (the "moov" box) among its top-level boxes.
bool HasMovieBox(io::ByteSource& src) {
  std::vector<uint8_t> head;
  uint64_t pos = 0;
  for (int box = 0; box < 1024 && ReadAt(src, pos, 16, &head); ++box) {
    uint64_t size =
        uint32_t(head[0]) << 24 | uint32_t(head[1]) << 16 | uint32_t(head[2]) << 8 | head[3];
    if (std::memcmp(head.data() + 4, "moov", 4) == 0) return true;
    if (size == 1)  // a 64-bit size follows the type
      for (int i = 8; i < 16; ++i) size = (i == 8 ? 0 : size << 8) | head[static_cast<size_t>(i)];
    if (size < 8) return false;  // 0: the box runs to the end of the file
    pos += size;
  }
  return false;
}

// Why a demuxer that recognised a file cannot read it, in a user's words: what is missing
// where FFmpeg's formats need it, else what FFmpeg says.
std::string UnreadableReason(io::ByteSource& src, const AVInputFormat& format, int err) {
  const char* name = format.name ? format.name : "";
  std::string head = FileHead(src, 12);
  // A MIDI file (Standard MIDI, or RIFF RMID) holds notes, not sound: whichever demuxer its
  // bytes happened to resemble (the MPEG-TS probe counts sync bytes anywhere), it is no media
  // file that the kit reads.
  if (head.compare(0, 4, "MThd") == 0 ||
      (head.compare(0, 4, "RIFF") == 0 && head.size() >= 12 && head.compare(8, 4, "RMID") == 0))
    return "not a media file";
  if (std::strcmp(name, "wav") == 0) {
    if (head.compare(0, 4, "RIFX") == 0) return "format not supported: big-endian WAV";
    RiffChunk data;
    if (!FindRiffChunk(src, Fourcc("data"), &data)) return "no data chunk";
    if (!FindRiffChunk(src, Fourcc("fmt "), &data)) return "no format chunk";
  }
  if (std::strstr(name, "mp4") && !HasMovieBox(src)) return "no index (the file was not finished)";
  if (err == AVERROR_PATCHWELCOME)
    return "format not supported: " + ContainerFormatName(format, head);
  if (err == AVERROR_EOF) return "the file is cut short";
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, text, sizeof text);
  std::string words = text;
  if (!words.empty())
    words[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(words[0])));
  return "damaged " + ContainerFormatName(format, head) + " file (" + words + ")";
}

// Records why OpenMediaFile fails; the error codes of the file system speak for themselves.
HRESULT Failed(HRESULT hr, OpenedFile* out, std::string reason = {}) {
  if (reason.empty()) {
    if (hr == HRESULT_FILE_NOT_FOUND)
      reason = "no such file";
    else if (hr == E_ACCESSDENIED)
      reason = "permission denied";
    else if (hr == E_OUTOFMEMORY)
      reason = "out of memory";
    else
      reason = "cannot be opened";
  }
  out->problem = std::move(reason);
  return hr;
}

// The one kept file; see KeepOpenedFile.
struct KeptFile {
  std::mutex m;
  OpenedFile file;
};
KeptFile& Kept() {
  static KeptFile k;
  return k;
}

bool TakeKept(const OpenedFile::Identity& id, OpenedFile* out) {
  KeptFile& k = Kept();
  std::lock_guard<std::mutex> lock(k.m);
  if (!k.file.ctx || !(k.file.identity == id)) return false;
  *out = std::move(k.file);
  k.file = OpenedFile{};
  return true;
}

}  // namespace

void KeepOpenedFile(OpenedFile&& file) {
  constexpr int64_t kSettledNs = 2'000'000'000;
  if (!file.ctx || file.identity.mtimeNs > file.openedAtNs - kSettledNs) return;
  OpenedFile previous;  // closed outside the lock
  KeptFile& k = Kept();
  std::lock_guard<std::mutex> lock(k.m);
  previous = std::move(k.file);
  k.file = std::move(file);
}

void SilenceFfmpegLogging() {
  static std::once_flag once;
  std::call_once(once, [] {
    av_log_set_level(AV_LOG_QUIET);
    av_log_set_callback(DropLogLine);
    // FFmpeg allocates what a header declares before it reads it: a 4 KB WAV whose INFO tag
    // claims 2 GB took 2 GB. No single block a probe needs comes near this (a frame plane of
    // 8K video is 66 MB, FFmpeg's own cap on a Matroska element 256 MB); a larger request
    // fails as out of memory and costs the file that tag or that stream.
    av_max_alloc(kMaxFfmpegAllocation);
  });
}

namespace {

HRESULT OpenOnce(const std::string& path, OpenedFile* out, Reuse reuse) {
  // The format context goes before the I/O that it reads from, and that before its source.
  out->ctx.reset();
  out->io.reset();
  out->source.reset();
  out->stored.clear();
  out->container.clear();
  out->problem.clear();
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  out->openedAtNs = static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
  struct stat sb {};
  const bool local = !io::IsRemoteName(path) && !io::IsReaderName(path);
  if (local) {
    if (path.empty() || ::stat(path.c_str(), &sb) != 0)
      return Failed(FromErrno(path.empty() ? ENOENT : errno), out);
    // Only regular files: a folder is no media file, and a FIFO or a device would block the
    // demuxer or feed it without end. The probe refuses them too, and both answer alike.
    if (!S_ISREG(sb.st_mode)) return Failed(HRESULT_FILE_NOT_FOUND, out, "not a regular file");
    out->identity = {static_cast<uint64_t>(sb.st_dev), static_cast<uint64_t>(sb.st_ino),
                     static_cast<int64_t>(sb.st_size),
                     static_cast<int64_t>(sb.st_mtim.tv_sec) * 1000000000 + sb.st_mtim.tv_nsec};
    if (reuse == Reuse::kTakeKept && TakeKept(out->identity, out)) return S_OK;
  }

  // FFmpeg reads through our source only: a name such as "concat:a|b" is a file name here,
  // never a request to reach the network or other files.
  std::string problem;
  int number = 0;
  out->source = OpenAvSource(path, &problem, &number);
  if (!out->source) return Failed(FromErrno(number), out, problem);
  // An object's identity is its answer's; it is never kept for reuse (its source keeps its
  // bytes for the probe that follows instead).
  if (!local) out->identity = {0, 0, out->source->bytes->Size(), out->openedAtNs};
  sb.st_size = std::max<int64_t>(out->source->bytes->Size(), 0);
  out->io.reset(MakeSourceIo(*out->source));
  if (!out->io) return Failed(E_OUTOFMEMORY, out);
  std::string url = HintName(path);
  io::ByteSource& src = *out->source->bytes;
  int err = 0;

  const AVInputFormat* format = nullptr;
  // The probe looks at the bytes and takes the name's extension as a hint. A score of 1 is
  // the extension alone, with nothing in the bytes that its demuxer knows (an empty file, noise
  // under a media name): no demuxer recognises such a file.
  int score = av_probe_input_buffer2(out->io.get(), &format, url.c_str(), nullptr, 0, 0);
  if (score <= 1 || !format)
    return Failed(VFW_E_UNKNOWN_FILE_TYPE, out,
                  src.Size() == 0 ? "the file is empty" : "not a media file");

  // Tags by the hundred thousand take FFmpeg minutes (matroska_tags.h).
  if (std::strcmp(format->name, "matroska,webm") == 0)
    if (std::string many = MatroskaTagsProblem(out->io.get()); !many.empty())
      return Failed(VFW_E_INVALID_FILE_FORMAT, out, many);

  AVFormatContext* ctx = avformat_alloc_context();
  if (!ctx) return Failed(E_OUTOFMEMORY, out);
  ctx->pb = out->io.get();
  ctx->protocol_whitelist = av_strdup("file");
  // On failure avformat_open_input frees the context itself.
  err = avformat_open_input(&ctx, url.c_str(), format, nullptr);
  if (err < 0) {
    if (err == AVERROR(ENOMEM)) return Failed(E_OUTOFMEMORY, out);
    return Failed(VFW_E_INVALID_FILE_FORMAT, out, UnreadableReason(src, *format, err));
  }
  out->ctx.reset(ctx);

  ReadPixelAspects(*ctx);
  const int64_t headerEnd = avio_tell(out->io.get());
  if (NeedsPackets(*ctx)) {
    err = avformat_find_stream_info(ctx, nullptr);
    if (err < 0 && ctx->nb_streams == 0)
      return Failed(VFW_E_INVALID_FILE_FORMAT, out, UnreadableReason(src, *format, err));
    ReadPixelAspects(*ctx);
  }
  if (ctx->nb_streams == 0)
    return Failed(VFW_E_INVALID_FILE_FORMAT, out, "no audio or video streams");
  const int64_t fileSize = avio_size(out->io.get());
  RawMpegVideoLength(src, *ctx, fileSize);
  EstimateLengthFromBitRate(*ctx, headerEnd, fileSize);
  TrimCutShortWav(src, *ctx, fileSize);
  RatesFromFrameCounts(*ctx, fileSize);
  // A remote object or a caller's reader is read through for the census only where that stays
  // well inside the byte budget.
  if (local ||
      static_cast<uint64_t>(std::max<int64_t>(fileSize, 0)) <= io::CurrentOptions().budgetBytes / 2)
    TakePacketCensus(*ctx, src, HintName(path), fileSize);
  SettleBitRates(*ctx, headerEnd, fileSize);
  // After every packet read above: reading packets puts the demuxer's stream values back.
  FormatFromCodecHeaders(src, *ctx);
  // Only Matroska needs the header's first bytes to be named (WebM or Matroska).
  bool matroska = std::strcmp(format->name, "matroska,webm") == 0;
  out->container = ContainerFormatName(*format, matroska ? FileHead(src, 64) : std::string());
  out->stored = ReadStoredFormats(src, *ctx);
  return S_OK;
}

}  // namespace

HRESULT OpenMediaFile(const std::string& path, OpenedFile* out, Reuse reuse) {
  SilenceFfmpegLogging();
  HRESULT hr = OpenOnce(path, out, reuse);
  // An object that changed while it was read is read again, once.
  if (out->source && out->source->bytes->Changed()) hr = OpenOnce(path, out, reuse);
  if (out->source && out->source->failed) {
    // What the demuxer made of a read that failed (the budget, the time-out, a server's
    // fault) is not the file: the reason is the source's.
    const io::ByteSource& src = *out->source->bytes;
    HRESULT why = src.Changed() ? E_FAIL : FromErrno(src.ProblemNumber());
    out->ctx.reset();
    return Failed(why == E_FAIL ? VFW_E_INVALID_FILE_FORMAT : why, out, src.Problem());
  }
  return hr;
}

bool IsMediaStream(const AVStream& st) {
  if (st.disposition & AV_DISPOSITION_ATTACHED_PIC) return false;
  switch (st.codecpar->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
    case AVMEDIA_TYPE_AUDIO:
    case AVMEDIA_TYPE_SUBTITLE:
      return true;
    default:
      return false;
  }
}

double StreamLengthSeconds(const AVFormatContext& ctx, const AVStream& st) {
  if (st.duration != AV_NOPTS_VALUE && st.duration > 0 && st.time_base.den > 0)
    return static_cast<double>(st.duration) * av_q2d(st.time_base);
  if (ctx.duration != AV_NOPTS_VALUE && ctx.duration > 0)
    return static_cast<double>(ctx.duration) / AV_TIME_BASE;
  // Demuxers that fill only their streams' lengths (AVI) leave the container's to us.
  double longest = -1;
  for (unsigned i = 0; i < ctx.nb_streams; ++i) {
    const AVStream& o = *ctx.streams[i];
    if (o.duration != AV_NOPTS_VALUE && o.duration > 0 && o.time_base.den > 0)
      longest = std::max(longest, static_cast<double>(o.duration) * av_q2d(o.time_base));
  }
  return longest;
}

double StreamFrameRate(const AVStream& st) {
  // Where no rate is declared FFmpeg falls back to the inverse of the stream's time base; a
  // base finer than any rate at which video is shown is the container's clock, not a rate.
  constexpr double kMaxShownRate = 300;
  auto isClock = [&st](AVRational r) {
    return st.time_base.num > 0 &&
           int64_t(r.num) * st.time_base.num == int64_t(r.den) * st.time_base.den &&
           av_q2d(r) > kMaxShownRate;
  };
  for (AVRational r : {st.avg_frame_rate, st.r_frame_rate})
    if (r.num > 0 && r.den > 0 && !isClock(r)) return av_q2d(r);
  if (st.nb_frames > 0 && st.duration != AV_NOPTS_VALUE && st.duration > 0 &&
      st.time_base.num > 0 && st.time_base.den > 0)
    return static_cast<double>(st.nb_frames) /
           (static_cast<double>(st.duration) * av_q2d(st.time_base));
  return 0;
}

}  // namespace mp::ffmpeg
