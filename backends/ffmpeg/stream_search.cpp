#include "backends/ffmpeg/stream_search.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cstring>
#include <memory>

#include "backends/ffmpeg/av_file.h"
#include "backends/ffmpeg/av_source.h"
#include "backends/ffmpeg/h264_sps.h"

namespace mp::ffmpeg {

SearchOptions::~SearchOptions() {
  for (AVDictionary*& d : perStream_) av_dict_free(&d);
}

namespace {

struct PacketFreer {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;
struct ParametersFreer {
  void operator()(AVCodecParameters* p) const { avcodec_parameters_free(&p); }
};

// How early a stream's first packet must come for the search to reach it with everything
// still open: the search stops after 5 MB of packets, or 7 seconds of any one stream, and
// until it has reached every stream's first packet nothing of a stream is settled.
constexpr int kMaxPacketsBefore = 200;
constexpr int64_t kMaxBytesBefore = int64_t{1} << 20;
constexpr double kMaxSecondsBefore = 1.0;
// The bytes of the first slice that are given to the decoder: its header, with room for the
// longest (reference list changes, weights and marking of a slice with 32 references take well
// under a kilobyte).
constexpr size_t kSliceBytes = 1024;

bool IsMpegTs(const AVFormatContext& ctx) {
  return ctx.iformat && ctx.iformat->name && std::strcmp(ctx.iformat->name, "mpegts") == 0;
}

// What the search decodes a codec for, and how: the decoder it opens (FFmpeg's own name),
// the NAL unit types of its slices.
struct Codec {
  AVCodecID id;
  const char* decoder;
  bool (*isSlice)(const uint8_t* nal);
};

bool H264Slice(const uint8_t* nal) {
  const int type = nal[0] & 0x1F;
  return type >= 1 && type <= 5;
}
bool HevcSlice(const uint8_t* nal) {
  return (nal[0] >> 1 & 0x3F) <= 31;
}
constexpr Codec kCodecs[] = {{AV_CODEC_ID_H264, "h264", H264Slice},
                             {AV_CODEC_ID_HEVC, "hevc", HevcSlice}};

// The codec whose parameters the search would take from a decoder, for a stream of which none
// is known yet; null for any other.
const Codec* Unsettled(const AVStream& st) {
  const AVCodecParameters& par = *st.codecpar;
  if (par.codec_type != AVMEDIA_TYPE_VIDEO || par.width > 0 || par.format >= 0 ||
      (st.disposition & AV_DISPOSITION_ATTACHED_PIC))
    return nullptr;
  for (const Codec& c : kCodecs)
    if (c.id == par.codec_id) return &c;
  return nullptr;
}

double Seconds(const AVStream& st, int64_t t) {
  return static_cast<double>(t) * av_q2d(st.time_base);
}

// The first packet of each wanted stream, as the search's demuxer and parser cut it, where it
// comes early enough (null where not).
std::vector<PacketPtr> FirstPackets(const AVFormatContext& ctx, io::ByteSource& src,
                                    const std::string& hint, const std::vector<unsigned>& wanted) {
  std::vector<PacketPtr> firsts(ctx.nb_streams);
  SecondDemuxer second;
  PacketPtr pkt(av_packet_alloc());
  if (!pkt || !OpenSecondDemuxer(ctx, src, hint, true, &second)) return firsts;
  AVFormatContext& other = *second.ctx;
  size_t left = wanted.size();
  double earliest = 0;
  bool timed = false;
  for (int n = 0; n <= kMaxPacketsBefore && left > 0; ++n) {
    if (av_read_frame(&other, pkt.get()) < 0) break;
    const auto i = static_cast<unsigned>(pkt->stream_index);
    const int64_t t = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
    const bool known = pkt->stream_index >= 0 && i < ctx.nb_streams && t != AV_NOPTS_VALUE &&
                       other.streams[i]->time_base.den > 0;
    if (known && (!timed || Seconds(*other.streams[i], t) < earliest)) {
      earliest = Seconds(*other.streams[i], t);
      timed = true;
    }
    if (known && pkt->pos >= 0 && pkt->pos < kMaxBytesBefore &&
        Seconds(*other.streams[i], t) - earliest <= kMaxSecondsBefore && !firsts[i] &&
        std::find(wanted.begin(), wanted.end(), i) != wanted.end()) {
      firsts[i].reset(av_packet_clone(pkt.get()));
      --left;
    }
    av_packet_unref(pkt.get());
  }
  return firsts;
}

// The NAL units of an Annex B packet before its first slice, and that slice cut to
// kSliceBytes: all the decoder reads to start the picture.
std::vector<uint8_t> UpToFirstSlice(const AVPacket& pkt, const Codec& codec) {
  const uint8_t* p = pkt.data;
  const size_t n = pkt.data ? static_cast<size_t>(pkt.size) : 0;
  for (size_t i = 0; i + 3 < n; ++i) {
    if (p[i] != 0 || p[i + 1] != 0 || p[i + 2] != 1) continue;
    if (codec.isSlice(p + i + 3)) return std::vector<uint8_t>(p, p + std::min(n, i + kSliceBytes));
    i += 2;
  }
  return {};
}

// Calls f(nal, size) for each NAL unit of an Annex B packet, header byte first.
template <typename F>
void ForEachNal(const AVPacket& pkt, F&& f) {
  const uint8_t* p = pkt.data;
  const size_t n = pkt.data ? static_cast<size_t>(pkt.size) : 0;
  size_t start = 0;
  bool open = false;
  for (size_t i = 0; i + 2 < n; ++i) {
    if (p[i] != 0 || p[i + 1] != 0 || p[i + 2] != 1) continue;
    if (open) {
      size_t end = i;
      while (end > start && p[end - 1] == 0) --end;  // the next start code's leading zeros
      f(p + start, end - start);
    }
    start = i + 3;
    open = true;
    i += 2;
  }
  if (open && start < n) f(p + start, n - start);
}

// Whether an H.264 SEI NAL unit holds a message of the given payload type.
bool HasSeiMessage(const uint8_t* nal, size_t size, unsigned type) {
  std::vector<uint8_t> rbsp;
  rbsp.reserve(size);
  int zeros = 0;
  for (size_t i = 1; i < size; ++i) {
    if (zeros >= 2 && nal[i] == 3) {
      zeros = 0;
      continue;
    }
    zeros = nal[i] == 0 ? zeros + 1 : 0;
    rbsp.push_back(nal[i]);
  }
  size_t pos = 0;
  while (pos < rbsp.size() && rbsp[pos] != 0x80) {  // up to the trailing bits
    unsigned payload = 0, length = 0;
    while (pos < rbsp.size() && rbsp[pos] == 0xFF) payload += rbsp[pos++];
    if (pos >= rbsp.size()) return false;
    payload += rbsp[pos++];
    while (pos < rbsp.size() && rbsp[pos] == 0xFF) length += rbsp[pos++];
    if (pos >= rbsp.size()) return false;
    length += rbsp[pos++];
    if (payload == type) return true;
    pos += length;
  }
  return false;
}

// For H.264 without reordering FFmpeg's search decodes seven pictures, not one, to judge the
// delay: what it takes from them is the first picture's where the first packet is a keyframe
// whose every sequence parameter set states no reordering (so that the decoder never guesses
// a delay of its own), and the packets that follow bring no other parameter set and no
// alternative transfer characteristics (the colours that a frame's SEI may change). Those
// are checked over the first kFollowers packets of the stream, or all that it has.
constexpr int kFollowers = 60;
constexpr unsigned kAlternativeTransferSei = 147;

bool StatesNoReorder(const AVPacket& first) {
  bool idr = false, sps = false, none = true;
  bool sliceSeen = false;
  ForEachNal(first, [&](const uint8_t* nal, size_t size) {
    if (size == 0 || sliceSeen) return;
    const int type = nal[0] & 0x1F;
    if (type == 7) {
      int reorder = -1;
      sps = true;
      if (!H264StatedReorder(nal, size, &reorder) || reorder != 0) none = false;
    } else if (type >= 1 && type <= 5) {
      idr = type == 5;
      sliceSeen = true;
    }
  });
  return idr && sps && none;
}

bool FollowersAgree(const AVFormatContext& ctx, io::ByteSource& src, const std::string& hint,
                    unsigned stream, const AVPacket& first) {
  std::vector<std::string> sets;  // the parameter sets of the first packet
  ForEachNal(first, [&](const uint8_t* nal, size_t size) {
    if (size > 0 && ((nal[0] & 0x1F) == 7 || (nal[0] & 0x1F) == 8))
      sets.emplace_back(reinterpret_cast<const char*>(nal), size);
  });
  SecondDemuxer second;
  PacketPtr pkt(av_packet_alloc());
  if (!pkt || !OpenSecondDemuxer(ctx, src, hint, true, &second)) return false;
  constexpr int kMaxPackets = 20000;
  int seen = 0;
  bool agree = true;
  for (int n = 0; n < kMaxPackets && agree && seen <= kFollowers; ++n) {
    const int err = av_read_frame(second.ctx.get(), pkt.get());
    if (err == AVERROR_EOF) return true;
    if (err < 0) return false;
    if (pkt->stream_index == static_cast<int>(stream) && seen++ > 0) {
      ForEachNal(*pkt, [&](const uint8_t* nal, size_t size) {
        if (size == 0) return;
        const int type = nal[0] & 0x1F;
        if ((type == 7 || type == 8) &&
            std::find(sets.begin(), sets.end(),
                      std::string(reinterpret_cast<const char*>(nal), size)) == sets.end())
          agree = false;
        if (type == 6 && HasSeiMessage(nal, size, kAlternativeTransferSei)) agree = false;
      });
    }
    av_packet_unref(pkt.get());
  }
  return agree && seen > kFollowers;
}

int NoPictureBuffer(AVCodecContext*, AVFrame*, int) {
  return AVERROR(ENOMEM);
}

struct ParserCloser {
  void operator()(AVCodecParserContext* p) const { av_parser_close(p); }
};

// Whether the codec's parser, which the search runs over every packet, states the frame rate
// that the decoder took from the first packet: the search's packet lengths come from it, and
// with the decoder closed only the parser sets it.
bool ParserStatesTheRate(const AVStream& st, const AVPacket& first, int ticks, AVRational rate) {
  std::unique_ptr<AVCodecParserContext, ParserCloser> parser(av_parser_init(st.codecpar->codec_id));
  CodecContextPtr ctx(avcodec_alloc_context3(nullptr));
  if (!parser || !ctx || avcodec_parameters_to_context(ctx.get(), st.codecpar) < 0) return false;
  parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
  ctx->ticks_per_frame = ticks;
  uint8_t* data = nullptr;
  int size = 0;
  av_parser_parse2(parser.get(), ctx.get(), &data, &size, first.data, first.size, first.pts,
                   first.dts, first.pos);
  return av_cmp_q(ctx->framerate, rate) == 0;
}

// What the decoder knows after starting the first picture: the stream's parameters, and the
// frame rate that it sets on its own context.
struct Started {
  std::unique_ptr<AVCodecParameters, ParametersFreer> par;
  AVRational framerate{0, 1};
  int ticks = 1;  // ticks a frame
  int delay = 0;  // the reorder delay, in frames
};

// What the search's decoder knows of the stream after its first packet, learned by starting
// the picture of that packet without decoding it; null where that packet would not settle the
// search. It must hold a picture that the decoder can start (parameter sets first), the stream
// must state its frame rate (so that the parser sets the time base and every packet's length
// as the decoder's opening would have them), and its reorder delay must not be one frame,
// which the search takes from the decoder only after the first packet's timestamps (they
// could change). H.264 needs a stated delay of two frames or more: else FFmpeg decodes more
// pictures to judge it.
std::unique_ptr<Started> StartPicture(const AVStream& st, const Codec& codec,
                                      const AVPacket& first) {
  const AVCodec* decoder = avcodec_find_decoder_by_name(codec.decoder);
  std::vector<uint8_t> head = UpToFirstSlice(first, codec);
  if (!decoder || head.empty()) return nullptr;
  CodecContextPtr dec(avcodec_alloc_context3(decoder));
  if (!dec || avcodec_parameters_to_context(dec.get(), st.codecpar) < 0) return nullptr;
  dec->time_base = st.time_base;
  dec->thread_count = 1;  // as the search opens it
  // The picture is started up to its buffers: by then the decoder has set every field that it
  // gives the stream, and the buffers and the picture's blocks are what is not needed.
  dec->get_buffer2 = NoPictureBuffer;
  if (avcodec_open2(dec.get(), decoder, nullptr) < 0) return nullptr;
  PacketPtr pkt(av_packet_alloc());
  if (!pkt || av_new_packet(pkt.get(), static_cast<int>(head.size())) < 0) return nullptr;
  std::memcpy(pkt->data, head.data(), head.size());
  pkt->flags = first.flags;
  pkt->pts = first.pts;
  pkt->dts = first.dts;
  avcodec_send_packet(dec.get(), pkt.get());
  if (dec->pix_fmt == AV_PIX_FMT_NONE || dec->width <= 0 || dec->height <= 0) return nullptr;
  if (dec->has_b_frames == 1 || dec->framerate.num <= 0 || dec->framerate.den <= 0) return nullptr;
  if (!ParserStatesTheRate(st, first, dec->ticks_per_frame, dec->framerate)) return nullptr;
  auto par = std::make_unique<Started>();
  par->par.reset(avcodec_parameters_alloc());
  if (!par->par || avcodec_parameters_from_context(par->par.get(), dec.get()) < 0) return nullptr;
  par->framerate = dec->framerate;
  par->ticks = dec->ticks_per_frame;
  par->delay = dec->has_b_frames;
  return par;
}

// Gives the stream what the decoder set on its first picture; the search copies it into its
// own context and back.
void TakeDecoderFields(const AVCodecParameters& from, AVCodecParameters& to) {
  to.width = from.width;
  to.height = from.height;
  to.format = from.format;
  to.bits_per_raw_sample = from.bits_per_raw_sample;
  to.profile = from.profile;
  to.level = from.level;
  to.color_range = from.color_range;
  to.color_primaries = from.color_primaries;
  to.color_trc = from.color_trc;
  to.color_space = from.color_space;
  to.chroma_location = from.chroma_location;
  to.sample_aspect_ratio = from.sample_aspect_ratio;
  to.video_delay = from.video_delay;
}

}  // namespace

void PrepareStreamSearch(AVFormatContext& ctx, io::ByteSource& src, const std::string& hint,
                         SearchOptions* out) {
  out->perStream_.assign(ctx.nb_streams, nullptr);
  if (!IsMpegTs(ctx)) return;
  std::vector<unsigned> wanted;
  for (unsigned i = 0; i < ctx.nb_streams; ++i)
    if (Unsettled(*ctx.streams[i])) wanted.push_back(i);
  if (wanted.empty()) return;
  std::vector<PacketPtr> firsts = FirstPackets(ctx, src, hint, wanted);
  for (unsigned i : wanted) {
    AVStream& st = *ctx.streams[i];
    const Codec& codec = *Unsettled(st);
    auto started = firsts[i] ? StartPicture(st, codec, *firsts[i]) : nullptr;
    if (!started) continue;
    if (codec.id == AV_CODEC_ID_H264 && started->delay < 2 &&
        !(started->delay == 0 && StatesNoReorder(*firsts[i]) &&
          FollowersAgree(ctx, src, hint, i, *firsts[i])))
      continue;
    TakeDecoderFields(*started->par, *st.codecpar);
    // The search's decoder stays closed (no decoder is on its list); the search's context
    // takes what the decoder would have set on it: H.264's two ticks a frame (which the
    // parser reads), and the time base of the frame rate that decoding the first packet sets.
    AVDictionary*& opts = out->perStream_[i];
    av_dict_set(&opts, "codec_whitelist", "none", 0);
    av_dict_set_int(&opts, "ticks_per_frame", started->ticks, 0);
    const AVRational base = av_inv_q(av_mul_q(started->framerate, AVRational{started->ticks, 1}));
    av_dict_set(&opts, "time_base",
                (std::to_string(base.num) + "/" + std::to_string(base.den)).c_str(), 0);
    out->prepared_.push_back(i);
    out->any_ = true;
  }
}

namespace {

// The method of the length that the search sets only where it reads the file's end, and the
// one put in its place beforehand to tell that it did (FFmpeg's own default is the first).
constexpr AVDurationEstimationMethod kFromEnd = AVFMT_DURATION_FROM_PTS;
constexpr AVDurationEstimationMethod kNotYet = AVFMT_DURATION_FROM_BITRATE;

// Whether the search of ctx ends by reading the file's end, dropping what it kept: FFmpeg does
// that for these two formats where the search reads a probe's worth at all and the I/O seeks
// and tells a size.
bool ReadsTheEndAfterwards(AVFormatContext& ctx) {
  const AVInputFormat* f = ctx.iformat;
  if (!f || !f->name || (f->flags & AVFMT_NOFILE) || !ctx.pb || ctx.probesize <= 0) return false;
  if (std::strcmp(f->name, "mpeg") != 0 && std::strcmp(f->name, "mpegts") != 0) return false;
  return (ctx.pb->seekable & AVIO_SEEKABLE_NORMAL) && avio_size(ctx.pb) > 0;
}

}  // namespace

bool LetSearchDropPackets(AVFormatContext& ctx) {
  if ((ctx.flags & AVFMT_FLAG_NOBUFFER) || !ReadsTheEndAfterwards(ctx)) return false;
  ctx.flags |= AVFMT_FLAG_NOBUFFER;
  ctx.duration_estimation_method = kNotYet;
  return true;
}

bool SearchDroppedOnlyWhatItWould(AVFormatContext& ctx) {
  ctx.flags &= ~AVFMT_FLAG_NOBUFFER;
  if (ctx.duration_estimation_method == kFromEnd) return true;
  ctx.duration_estimation_method = kFromEnd;
  return false;
}

namespace {

// How far into a program stream its first video stream's first picture header is looked for,
// and the bytes read first for it, twice as many each time after (most such streams start with
// it in their first pack).
constexpr size_t kProgramScanBytes = size_t{256} << 10;
constexpr size_t kProgramScanFirst = size_t{4} << 10;
constexpr int kFirstVideoStream = 0xE0;

// The payload of the first video stream of an MPEG program stream, from the packets in its
// first kProgramScanBytes, up to and with its first picture header; empty where the file does
// not start with a pack, a packet cannot be followed from the one before (the demuxer would
// look for the next), or another video stream comes first.
std::vector<uint8_t> FirstProgramVideo(io::ByteSource& src) {
  std::vector<uint8_t> buf, more, es;
  // Makes buf hold at least `size` bytes where the file and the scan's bound allow.
  auto have = [&](size_t size) {
    while (buf.size() < size && buf.size() < kProgramScanBytes) {
      ReadAt(src, buf.size(), std::max(kProgramScanFirst, buf.size()), &more);
      if (more.empty()) return false;
      buf.insert(buf.end(), more.begin(), more.end());
    }
    return buf.size() >= size;
  };
  size_t pos = 0;
  size_t searched = 0;  // es before this holds no picture start code
  bool pack = false;
  while (have(pos + 6)) {
    const uint8_t* b = buf.data();
    if (b[pos] != 0 || b[pos + 1] != 0 || b[pos + 2] != 1) return {};
    const int code = b[pos + 3];
    if (code == 0xBA) {  // a pack header, MPEG-2 or MPEG-1
      if (!have(pos + 14)) break;
      b = buf.data();
      if ((b[pos + 4] & 0xC0) == 0x40)
        pos += 14 + (b[pos + 13] & 7);
      else if ((b[pos + 4] & 0xF0) == 0x20)
        pos += 12;
      else
        return {};
      pack = true;
      continue;
    }
    if (!pack) return {};
    if (code == 0xB9) {  // the end of the program
      pos += 4;
      continue;
    }
    if (code < 0xBB) return {};
    const size_t end = pos + 6 + (size_t{b[pos + 4]} << 8 | b[pos + 5]);
    if (!have(end)) break;
    b = buf.data();
    if (code >= 0xE0 && code <= 0xEF) {
      if (code != kFirstVideoStream) return {};
      size_t p = pos + 6;
      if (p < end && (b[p] & 0xC0) == 0x80) {  // an MPEG-2 packet header
        if (p + 3 > end) return {};
        p += 3 + b[p + 2];
      } else {  // MPEG-1: stuffing, the buffer size, the timestamps
        for (int k = 0; k < 16 && p < end && b[p] == 0xFF; ++k) ++p;
        if (p < end && (b[p] & 0xC0) == 0x40) p += 2;
        if (p >= end) return {};
        if ((b[p] & 0xF0) == 0x20)
          p += 5;
        else if ((b[p] & 0xF0) == 0x30)
          p += 10;
        else if (b[p] == 0x0F)
          p += 1;
        else
          return {};
      }
      if (p > end) return {};
      es.insert(es.end(), b + p, b + end);
      for (; searched + 3 < es.size(); ++searched)
        if (es[searched] == 0 && es[searched + 1] == 0 && es[searched + 2] == 1 &&
            es[searched + 3] == 0)
          return es;
    }
    pos = end;
  }
  return {};
}

}  // namespace

bool PrepareProgramVideo(AVFormatContext& ctx, io::ByteSource& src, SearchOptions* out) {
  const AVInputFormat* f = ctx.iformat;
  if (!f || !f->name || std::strcmp(f->name, "mpeg") != 0 || ctx.nb_streams != 0 ||
      ctx.video_codec || ctx.video_codec_id != AV_CODEC_ID_NONE)
    return false;
  // A decoder of another codec: the search's opening of it fails at once, as for a codec
  // that has no decoder here.
  const AVCodec* refuser = avcodec_find_decoder(AV_CODEC_ID_RAWVIDEO);
  if (!refuser) return false;
  const std::vector<uint8_t> es = FirstProgramVideo(src);
  if (es.empty() || !ReadMpeg2Start(es.data(), es.size(), &out->programVideo_)) return false;
  ctx.video_codec = refuser;
  return true;
}

bool TakeProgramVideo(AVFormatContext& ctx, const SearchOptions& prepared) {
  ctx.video_codec = nullptr;
  const Mpeg2Start& s = prepared.programVideo_;
  AVStream* video = nullptr;
  for (unsigned i = 0; i < ctx.nb_streams; ++i) {
    AVStream* st = ctx.streams[i];
    if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    if (video) return false;
    video = st;
  }
  if (!video || video->id != 0x100 + kFirstVideoStream) return false;
  AVCodecParameters& par = *video->codecpar;
  if (par.codec_id != AV_CODEC_ID_MPEG2VIDEO || par.format != AV_PIX_FMT_NONE ||
      par.width != s.width || par.height != s.height)
    return false;
  par.format = s.format;
  par.profile = s.profile;
  par.level = s.level;
  par.color_range = AVCOL_RANGE_MPEG;
  if (s.colours) {
    par.color_primaries = s.primaries;
    par.color_trc = s.transfer;
    par.color_space = s.space;
  }
  par.chroma_location = s.chroma;
  par.sample_aspect_ratio = s.sar;
  size_t size = 0;
  AVCPBProperties* cpb = av_cpb_properties_alloc(&size);
  if (!cpb) return false;
  cpb->buffer_size = s.bufferSize;
  cpb->max_bitrate = s.maxBitRate;
  uint8_t* data = av_stream_new_side_data(video, AV_PKT_DATA_CPB_PROPERTIES, size);
  if (data) std::memcpy(data, cpb, size);
  av_free(cpb);
  return data != nullptr;
}

}  // namespace mp::ffmpeg
