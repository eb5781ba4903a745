#include "backends/ffmpeg/decoder_opening.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace mp::ffmpeg {
namespace {

// What avcodec_open2 itself refuses before any decoder's own start: a negative rate or block
// size, a channel layout that is no layout, more channels than FFmpeg takes (these rules take
// at most eight).
bool OpensInGeneral(const AVCodecParameters& p) {
  if (p.sample_rate < 0 || p.block_align < 0) return false;
  if (p.ch_layout.nb_channels == 0) return p.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC;
  return p.ch_layout.nb_channels <= 8 && av_channel_layout_check(&p.ch_layout) == 1;
}

// H.264: FFmpeg's decoder starts on any parameters. Parameter sets in the extradata that do not
// decode are only warned about (unless errors are to explode, which the graph does not ask),
// and the picture format is the stream's, known once a frame is decoded.
bool H264(const AVCodecParameters& p, DecoderOpening* out) {
  if (p.codec_type != AVMEDIA_TYPE_VIDEO) return false;
  out->format = p.format;
  out->fps = 0;
  return true;
}

// AAC: the decoder refuses a rate above 96 kHz and any AudioSpecificConfig that it cannot take.
// Settled here: the plain two-byte form of AAC-LC that muxers write (object type 2, a rate of
// the table, channel configuration 1 to 7, 1024-sample frames, no core coder, no extension),
// alone or followed by the three bytes that mark SBR absent (FFmpeg's encoder writes them),
// which it always takes; it decodes to planar float.
constexpr uint8_t kNoSbr[] = {0x56, 0xe5, 0x00};  // sync 0x2b7, object type 5, not present
bool Aac(const AVCodecParameters& p, DecoderOpening* out) {
  if (p.codec_type != AVMEDIA_TYPE_AUDIO || p.sample_rate <= 0 || p.sample_rate > 96000)
    return false;
  if (!p.extradata) return false;
  if (p.extradata_size != 2 &&
      (p.extradata_size != 5 || std::memcmp(p.extradata + 2, kNoSbr, sizeof kNoSbr) != 0))
    return false;
  const unsigned bits = (unsigned{p.extradata[0]} << 8) | p.extradata[1];
  const unsigned objectType = bits >> 11, rateIndex = (bits >> 7) & 15, channels = (bits >> 3) & 15,
                 gaFlags = bits & 7;
  if (objectType != 2 || rateIndex > 11 || channels < 1 || channels > 7 || gaFlags != 0)
    return false;
  out->format = AV_SAMPLE_FMT_FLTP;
  out->fps = 0;
  return true;
}

struct Rule {
  const char* decoder;  // the decoder's name, so that another decoder of the codec is opened
  bool (*settle)(const AVCodecParameters&, DecoderOpening*);
};
constexpr Rule kRules[] = {{"h264", H264}, {"aac", Aac}};

// Decoders that read no bit rate of the stream: one opening serves streams that differ in it
// (a Matroska file's, measured from its packets, differs with every file). Vorbis takes all it
// needs from its three headers.
constexpr const char* kBitRateBlind[] = {"vorbis"};

// The openings kept: at most this many, of this many bytes of parameters in all.
constexpr size_t kMaxOpenings = 64;
constexpr size_t kMaxOpeningBytes = size_t{4} << 20;
// A stream whose extradata is larger is opened every time.
constexpr int kMaxKeptExtradata = 256 << 10;

struct Openings {
  std::mutex lock;
  std::unordered_map<std::string, RememberedOpening> kept;
  size_t bytes = 0;
};

Openings& KeptOpenings() {
  static Openings* const openings = new Openings;  // used until the process ends
  return *openings;
}

// The bytes of everything that avcodec_open2 is given for PARAMS on CODEC, or false where they
// cannot all be told: the fields of this version of the parameters (the library's own, which
// may hold fields that a header of another version does not know), the channel layout's own
// map left out (kept only for a layout by mask or count) and the extradata's bytes in place of
// its address.
bool OpeningKey(const AVCodec& codec, const AVCodecParameters& params, std::string* key) {
#if LIBAVCODEC_VERSION_MAJOR == 59
  static const bool sameLayout = avcodec_version() == LIBAVCODEC_VERSION_INT;
  if (!sameLayout || params.ch_layout.order == AV_CHANNEL_ORDER_CUSTOM ||
      params.extradata_size < 0 || params.extradata_size > kMaxKeptExtradata ||
      (params.extradata_size > 0 && !params.extradata))
    return false;
  AVCodecParameters p;
  std::memcpy(&p, &params, sizeof p);
  p.extradata = nullptr;
  p.ch_layout.opaque = nullptr;
  for (const char* name : kBitRateBlind) {
    if (std::strcmp(codec.name, name) == 0) p.bit_rate = 0;
  }
  const AVCodec* decoder = &codec;
  key->clear();
  key->reserve(sizeof decoder + sizeof p + static_cast<size_t>(params.extradata_size));
  key->append(reinterpret_cast<const char*>(&decoder), sizeof decoder);
  key->append(reinterpret_cast<const char*>(&p), sizeof p);
  if (params.extradata_size > 0)
    key->append(reinterpret_cast<const char*>(params.extradata),
                static_cast<size_t>(params.extradata_size));
  return true;
#else
  (void)codec;
  (void)params;
  (void)key;
  return false;
#endif
}

}  // namespace

DecoderOpening OpenedDecoder(const AVCodecContext& cc, const AVCodecParameters& params) {
  DecoderOpening o;
  o.format = params.codec_type == AVMEDIA_TYPE_VIDEO   ? int(cc.pix_fmt)
             : params.codec_type == AVMEDIA_TYPE_AUDIO ? int(cc.sample_fmt)
                                                       : -1;
  if (o.format < 0) o.format = params.format;
  o.fps = cc.framerate.num > 0 && cc.framerate.den > 0 ? av_q2d(cc.framerate) : 0;
  return o;
}

bool OpeningSettledByParameters(const AVCodec& codec, const AVCodecParameters& params,
                                DecoderOpening* out) {
  if (!codec.name || !OpensInGeneral(params)) return false;
  for (const Rule& rule : kRules) {
    if (std::strcmp(codec.name, rule.decoder) == 0) return rule.settle(params, out);
  }
  return false;
}

bool RecallOpening(const AVCodec& codec, const AVCodecParameters& params, RememberedOpening* out) {
  std::string key;
  if (!OpeningKey(codec, params, &key)) return false;
  Openings& o = KeptOpenings();
  std::lock_guard<std::mutex> hold(o.lock);
  auto it = o.kept.find(key);
  if (it == o.kept.end()) return false;
  *out = it->second;
  return true;
}

void RememberOpening(const AVCodec& codec, const AVCodecParameters& params,
                     const RememberedOpening& what) {
  std::string key;
  if (what.error == AVERROR(ENOMEM) || !OpeningKey(codec, params, &key)) return;
  Openings& o = KeptOpenings();
  std::lock_guard<std::mutex> hold(o.lock);
  if (o.kept.size() >= kMaxOpenings || o.bytes + key.size() > kMaxOpeningBytes) {
    o.kept.clear();
    o.bytes = 0;
  }
  const size_t bytes = key.size();
  if (o.kept.emplace(std::move(key), what).second) o.bytes += bytes;
}

}  // namespace mp::ffmpeg
