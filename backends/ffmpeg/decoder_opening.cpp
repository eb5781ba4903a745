#include "backends/ffmpeg/decoder_opening.h"

#include <cstdint>
#include <cstring>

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

}  // namespace mp::ffmpeg
