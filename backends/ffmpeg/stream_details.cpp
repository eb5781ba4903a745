#include "backends/ffmpeg/stream_details.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/dovi_meta.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "backends/ffmpeg/av_file.h"
#include "platform/dshow/file_details.h"

namespace mp::ffmpeg {
namespace {

struct PacketFreer {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFreer {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};

std::string Text(const char* s) {
  return s ? s : "";
}

std::string Tag(const AVDictionary* d, const char* key) {
  const AVDictionaryEntry* e = av_dict_get(d, key, nullptr, 0);
  return e && e->value ? e->value : "";
}

std::string Format(const char* fmt, auto... args) {
  char buf[160];
  std::snprintf(buf, sizeof buf, fmt, args...);
  return buf;
}

const char* TypeName(AVMediaType t) {
  switch (t) {
    case AVMEDIA_TYPE_VIDEO:
      return "video";
    case AVMEDIA_TYPE_AUDIO:
      return "audio";
    default:
      return "subtitle";
  }
}

std::string SubtitleFormat(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_SUBRIP:
    case AV_CODEC_ID_SRT:
      return "SubRip";
    case AV_CODEC_ID_ASS:
    case AV_CODEC_ID_SSA:
      return "ASS";
    case AV_CODEC_ID_WEBVTT:
      return "WebVTT";
    case AV_CODEC_ID_MOV_TEXT:
      return "mov_text";
    case AV_CODEC_ID_HDMV_PGS_SUBTITLE:
      return "PGS";
    case AV_CODEC_ID_DVD_SUBTITLE:
      return "VobSub";
    case AV_CODEC_ID_DVB_SUBTITLE:
      return "DVB";
    case AV_CODEC_ID_DVB_TELETEXT:
      return "Teletext";
    case AV_CODEC_ID_EIA_608:
      return "EIA-608";
    case AV_CODEC_ID_HDMV_TEXT_SUBTITLE:
      return "HDMV Text";
    case AV_CODEC_ID_MICRODVD:
      return "MicroDVD";
    case AV_CODEC_ID_TEXT:
      return "Text";
    case AV_CODEC_ID_TTML:
      return "TTML";
    default:
      return Text(avcodec_get_name(id));
  }
}

// The level as the codec's documents write it. H.264 and VP9 store ten times the level, HEVC
// thirty times, AV1 an index from 2.0 on in steps of a quarter.
std::string LevelText(AVCodecID id, int level) {
  if (level < 0) return {};  // FF_LEVEL_UNKNOWN
  switch (id) {
    case AV_CODEC_ID_H264:
      if (level == 9) return "1b";
      [[fallthrough]];
    case AV_CODEC_ID_VP9:
      return level ? Format("%d.%d", level / 10, level % 10) : std::string();
    case AV_CODEC_ID_HEVC:
      return level ? Format("%d.%d", level / 30, level % 30 / 3) : std::string();
    case AV_CODEC_ID_AV1:
      return level < 31 ? Format("%d.%d", 2 + (level >> 2), level & 3) : std::string();
    case AV_CODEC_ID_MPEG2VIDEO:
      switch (level) {
        case 4:
          return "High";
        case 6:
          return "High 1440";
        case 8:
          return "Main";
        case 10:
          return "Low";
        default:
          return {};
      }
    default:
      return level ? std::to_string(level) : std::string();
  }
}

// The AAC profile from the audio object type of the stored decoder configuration, for
// containers that keep it and leave the profile to the decoder (MP4, Matroska).
std::string AacProfile(const AVCodecParameters& par) {
  if (par.extradata_size < 2) return {};
  int type = par.extradata[0] >> 3;
  if (type == 31) type = 32 + ((par.extradata[0] & 7) << 3 | par.extradata[1] >> 5);
  switch (type) {
    case 1:
      return "Main";
    case 2:
      return "LC";
    case 3:
      return "SSR";
    case 4:
      return "LTP";
    case 5:
      return "HE-AAC";
    case 23:
      return "LD";
    case 29:
      return "HE-AACv2";
    case 39:
      return "ELD";
    default:
      return {};
  }
}

std::string ProfileText(AVCodecID id, int profile) {
  if (profile < 0) return {};  // FF_PROFILE_UNKNOWN
  return Text(avcodec_profile_name(id, profile));
}

// Names of the usual mastering displays by their primaries and white point (x, y of red,
// green, blue, white), as MediaInfo and the HDR guides name them.
struct NamedPrimaries {
  const char* name;
  double xy[8];
};
constexpr NamedPrimaries kPrimaries[] = {
    {"BT.2020", {0.708, 0.292, 0.170, 0.797, 0.131, 0.046, 0.3127, 0.3290}},
    {"Display P3", {0.680, 0.320, 0.265, 0.690, 0.150, 0.060, 0.3127, 0.3290}},
    {"DCI-P3", {0.680, 0.320, 0.265, 0.690, 0.150, 0.060, 0.314, 0.351}},
    {"BT.709", {0.640, 0.330, 0.300, 0.600, 0.150, 0.060, 0.3127, 0.3290}},
};

std::optional<TQXMasteringDisplay> Mastering(const AVMasteringDisplayMetadata& m) {
  if (!m.has_primaries && !m.has_luminance) return std::nullopt;
  TQXMasteringDisplay out;
  if (m.has_luminance) {
    out.MinLuminance = av_q2d(m.min_luminance);
    out.MaxLuminance = av_q2d(m.max_luminance);
  }
  if (m.has_primaries) {
    double xy[8];
    for (int c = 0; c < 3; ++c) {
      xy[2 * c] = av_q2d(m.display_primaries[c][0]);
      xy[2 * c + 1] = av_q2d(m.display_primaries[c][1]);
    }
    xy[6] = av_q2d(m.white_point[0]);
    xy[7] = av_q2d(m.white_point[1]);
    for (const NamedPrimaries& p : kPrimaries) {
      bool same = true;
      for (int k = 0; k < 8; ++k) same = same && std::fabs(xy[k] - p.xy[k]) < 0.0025;
      if (same) {
        out.Primaries = p.name;
        break;
      }
    }
    if (out.Primaries.empty())
      out.Primaries =
          Format("R: x=%.4f y=%.4f, G: x=%.4f y=%.4f, B: x=%.4f y=%.4f, WP: x=%.4f y=%.4f", xy[0],
                 xy[1], xy[2], xy[3], xy[4], xy[5], xy[6], xy[7]);
  }
  return out;
}

void DolbyVision(const AVDOVIDecoderConfigurationRecord& r, TQXStreamDetails& s) {
  // Profiles 8 and 10 come in compatible flavours (8.1 HDR10, 8.4 HLG) named by their
  // base layer's compatibility.
  if ((r.dv_profile == 8 || r.dv_profile == 10) && r.dv_bl_signal_compatibility_id)
    s.HDRFormat =
        Format("Dolby Vision Profile %d.%d", r.dv_profile, r.dv_bl_signal_compatibility_id);
  else
    s.HDRFormat = Format("Dolby Vision Profile %d", r.dv_profile);
}

std::string Unspecified(const char* name) {
  std::string s = Text(name);
  return s == "unknown" || s == "unspecified" || s == "reserved" ? std::string() : s;
}

void PictureFormat(int format, TQXStreamDetails& s) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
  if (!d) return;
  s.BitDepth = d->comp[0].depth;
  if (d->nb_components < 3 || (d->flags & AV_PIX_FMT_FLAG_RGB)) return;
  int w = d->log2_chroma_w, h = d->log2_chroma_h;
  if (w == 0 && h == 0)
    s.ChromaSubsampling = "4:4:4";
  else if (w == 1 && h == 0)
    s.ChromaSubsampling = "4:2:2";
  else if (w == 1 && h == 1)
    s.ChromaSubsampling = "4:2:0";
  else if (w == 2 && h == 0)
    s.ChromaSubsampling = "4:1:1";
  else if (w == 2 && h == 2)
    s.ChromaSubsampling = "4:1:0";
}

// The value a header left in an enumerated field, read as a number: demuxers copy what a file
// says into such fields unchecked (an MP4 'colr' box with primaries 205, say), and a value
// outside the enumeration must not be loaded as one.
template <typename E>
int RawEnum(const E& field) {
  static_assert(std::is_enum_v<E> && sizeof(E) == sizeof(int));
  int value = 0;
  std::memcpy(&value, &field, sizeof value);
  return value;
}

// The name FFmpeg gives value of an enumeration with count members; "" outside it.
template <typename E>
std::string EnumName(int value, int count, const char* (*name)(E)) {
  if (value < 0 || value >= count) return {};
  return Unspecified(name(static_cast<E>(value)));
}

void Scan(int order, TQXStreamDetails& s) {
  switch (order) {
    case AV_FIELD_PROGRESSIVE:
      s.ScanType = "Progressive";
      break;
    case AV_FIELD_TT:
    case AV_FIELD_TB:
      s.ScanType = "Interlaced";
      s.FieldOrder = "TFF";
      break;
    case AV_FIELD_BB:
    case AV_FIELD_BT:
      s.ScanType = "Interlaced";
      s.FieldOrder = "BFF";
      break;
    default:
      break;
  }
}

// The four colour fields, each given as RawEnum read it.
void Colours(int p, int t, int m, int r, TQXStreamDetails& s) {
  if (s.ColorPrimaries.empty())
    s.ColorPrimaries = EnumName(p, AVCOL_PRI_NB, av_color_primaries_name);
  if (s.TransferCharacteristics.empty())
    s.TransferCharacteristics = EnumName(t, AVCOL_TRC_NB, av_color_transfer_name);
  if (s.MatrixCoefficients.empty())
    s.MatrixCoefficients = EnumName(m, AVCOL_SPC_NB, av_color_space_name);
  if (s.ColorRange.empty()) s.ColorRange = EnumName(r, AVCOL_RANGE_NB, av_color_range_name);
}

std::string Rational(AVRational r) {
  av_reduce(&r.num, &r.den, r.num, r.den, INT32_MAX);
  return Format("%d/%d", r.num, r.den);
}

bool Valid(AVRational r) {
  return r.num > 0 && r.den > 0;
}

// What the container says of a video stream.
void VideoFromContainer(AVFormatContext& ctx, AVStream& st, TQXStreamDetails& s) {
  const AVCodecParameters& par = *st.codecpar;
  s.Width = par.width;
  s.Height = par.height;
  s.Profile = ProfileText(par.codec_id, par.profile);
  s.Level = LevelText(par.codec_id, par.level);
  if (par.format >= 0) PictureFormat(par.format, s);
  if (!s.BitDepth && par.bits_per_raw_sample > 0) s.BitDepth = par.bits_per_raw_sample;
  Scan(RawEnum(par.field_order), s);
  Colours(RawEnum(par.color_primaries), RawEnum(par.color_trc), RawEnum(par.color_space),
          RawEnum(par.color_range), s);

  size_t size = 0;
  if (const uint8_t* m = av_stream_get_side_data(&st, AV_PKT_DATA_DISPLAYMATRIX, &size);
      m && size >= 9 * sizeof(int32_t)) {
    // The matrix turns the picture counter-clockwise by the angle; a player turns it back.
    double ccw = av_display_rotation_get(reinterpret_cast<const int32_t*>(m));
    if (std::isfinite(ccw)) {
      long quarter = std::lround(-ccw / 90.0) % 4;
      s.Rotation = static_cast<int32_t>((quarter + 4) % 4 * 90);
    }
  }
  AVRational sar = av_guess_sample_aspect_ratio(&ctx, &st, nullptr);
  s.DisplayWidth = s.Width;
  s.DisplayHeight = s.Height;
  // A pixel aspect that would widen the picture past what the field holds gives the largest
  // width it does, never a wrapped one.
  if (Valid(sar) && sar.num != sar.den && s.Width > 0)
    s.DisplayWidth = static_cast<int32_t>(
        std::min(std::round(s.Width * av_q2d(sar)), static_cast<double>(INT32_MAX)));
  if (s.Rotation == 90 || s.Rotation == 270) std::swap(s.DisplayWidth, s.DisplayHeight);

  if (const uint8_t* m =
          av_stream_get_side_data(&st, AV_PKT_DATA_MASTERING_DISPLAY_METADATA, &size);
      m && size >= sizeof(AVMasteringDisplayMetadata))
    s.MasteringDisplay = Mastering(*reinterpret_cast<const AVMasteringDisplayMetadata*>(m));
  if (const uint8_t* m = av_stream_get_side_data(&st, AV_PKT_DATA_CONTENT_LIGHT_LEVEL, &size);
      m && size >= sizeof(AVContentLightMetadata)) {
    const auto* cll = reinterpret_cast<const AVContentLightMetadata*>(m);
    s.MaxCLL = static_cast<int32_t>(cll->MaxCLL);
    s.MaxFALL = static_cast<int32_t>(cll->MaxFALL);
  }
  if (const uint8_t* m = av_stream_get_side_data(&st, AV_PKT_DATA_DOVI_CONF, &size);
      m && size >= sizeof(AVDOVIDecoderConfigurationRecord))
    DolbyVision(*reinterpret_cast<const AVDOVIDecoderConfigurationRecord*>(m), s);

  // The exact rate, and whether it is constant. A stream whose average rate differs from its
  // base rate (the rate that all its timestamps are multiples of) shows frames of varying
  // length. An MP4 track states a base rate only when its time-to-sample table holds one
  // duration, so an MP4 track with an average rate and no base rate has several.
  double fps = StreamFrameRate(st);
  if (fps > 0) {
    AVRational exact = Valid(st.avg_frame_rate) && std::fabs(av_q2d(st.avg_frame_rate) - fps) < 1e-6
                           ? st.avg_frame_rate
                           : st.r_frame_rate;
    s.FrameRateExact = Valid(exact) ? Rational(exact) : Format("%g", fps);
    bool vfr = false;
    if (Valid(st.avg_frame_rate) && Valid(st.r_frame_rate))
      vfr = std::fabs(av_q2d(st.avg_frame_rate) / av_q2d(st.r_frame_rate) - 1) > 0.001;
    else if (Valid(st.avg_frame_rate) &&
             std::strcmp(ctx.iformat->name, "mov,mp4,m4a,3gp,3g2,mj2") == 0)
      vfr = true;
    s.FrameRateMode = vfr ? "VFR" : "CFR";
  }
}

void AudioFromContainer(const AVCodecParameters& par, TQXStreamDetails& s) {
  // Where the container counts channels without naming them (Matroska), the layout is the
  // usual one of that count, as the decoder takes it.
  AVChannelLayout named{};
  if (par.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
    av_channel_layout_default(&named, par.ch_layout.nb_channels);
  else if (av_channel_layout_copy(&named, &par.ch_layout) < 0)
    named = {};
  char layout[64] = "";
  if (named.nb_channels > 0 && named.order != AV_CHANNEL_ORDER_UNSPEC &&
      av_channel_layout_describe(&named, layout, sizeof layout) > 0)
    s.ChannelLayout = layout;
  av_channel_layout_uninit(&named);
  s.Channels = par.ch_layout.nb_channels;
  s.SampleRate = par.sample_rate;
  s.Profile = ProfileText(par.codec_id, par.profile);
  if (s.Profile.empty() && par.codec_id == AV_CODEC_ID_AAC) s.Profile = AacProfile(par);
  s.BitDepth = par.bits_per_raw_sample;
  // Uncompressed samples: the stored width is the depth; lossless codecs that fix no width
  // (WavPack) restore the samples that the stream declares.
  if (!s.BitDepth && avcodec_descriptor_get(par.codec_id) &&
      (avcodec_descriptor_get(par.codec_id)->props & AV_CODEC_PROP_LOSSLESS)) {
    s.BitDepth = av_get_bits_per_sample(par.codec_id);
    const bool lossy = avcodec_descriptor_get(par.codec_id)->props & AV_CODEC_PROP_LOSSY;
    if (!s.BitDepth && (!lossy || par.codec_id == AV_CODEC_ID_WAVPACK))
      s.BitDepth = std::max(par.bits_per_coded_sample, 0);
  }
}

// What the first decoded frame tells beyond the container: the picture format, profile and
// level where the container keeps them in the bitstream, the scan, and the metadata that HEVC
// and AV1 carry in their frames (mastering display, light level, HDR10+, Dolby Vision RPU,
// closed captions).
// Codecs whose every frame names its channels (AC-3's coding mode, DTS's, TrueHD's), so that
// the frame's layout is the stream's.
bool NamesItsChannels(AVCodecID id) {
  return id == AV_CODEC_ID_AC3 || id == AV_CODEC_ID_EAC3 || id == AV_CODEC_ID_DTS ||
         id == AV_CODEC_ID_TRUEHD || id == AV_CODEC_ID_MLP;
}

void FromFrame(const AVCodecContext& dec, const AVFrame& f, TQXStreamDetails& s) {
  if (s.Type == "audio") {
    if (s.Profile.empty()) s.Profile = ProfileText(dec.codec_id, dec.profile);
    if (!s.BitDepth && dec.bits_per_raw_sample > 0) s.BitDepth = dec.bits_per_raw_sample;
    // The bitstream's own channel mode, where the container counts channels without naming
    // them: 5.1 AC-3 is 5.1(side), not the usual layout of six channels.
    char layout[64] = "";
    if (NamesItsChannels(dec.codec_id) && f.ch_layout.nb_channels > 0 &&
        f.ch_layout.order != AV_CHANNEL_ORDER_UNSPEC &&
        av_channel_layout_describe(&f.ch_layout, layout, sizeof layout) > 0) {
      s.ChannelLayout = layout;
      s.Channels = f.ch_layout.nb_channels;
    }
    return;
  }
  if (s.Profile.empty()) s.Profile = ProfileText(dec.codec_id, dec.profile);
  if (s.Level.empty()) s.Level = LevelText(dec.codec_id, dec.level);
  if (s.ChromaSubsampling.empty()) {
    int depth = s.BitDepth;
    PictureFormat(f.format, s);
    if (depth) s.BitDepth = depth;
  }
  if (!s.BitDepth) PictureFormat(f.format, s);
  if (s.ScanType.empty()) {
    s.ScanType = f.interlaced_frame ? "Interlaced" : "Progressive";
    if (f.interlaced_frame) s.FieldOrder = f.top_field_first ? "TFF" : "BFF";
  }
  Colours(RawEnum(f.color_primaries), RawEnum(f.color_trc), RawEnum(f.colorspace),
          RawEnum(f.color_range), s);
  if (const AVFrameSideData* d =
          av_frame_get_side_data(&f, AV_FRAME_DATA_MASTERING_DISPLAY_METADATA);
      d && !s.MasteringDisplay && d->size >= sizeof(AVMasteringDisplayMetadata))
    s.MasteringDisplay = Mastering(*reinterpret_cast<const AVMasteringDisplayMetadata*>(d->data));
  if (const AVFrameSideData* d = av_frame_get_side_data(&f, AV_FRAME_DATA_CONTENT_LIGHT_LEVEL);
      d && !s.MaxCLL && !s.MaxFALL && d->size >= sizeof(AVContentLightMetadata)) {
    const auto* cll = reinterpret_cast<const AVContentLightMetadata*>(d->data);
    s.MaxCLL = static_cast<int32_t>(cll->MaxCLL);
    s.MaxFALL = static_cast<int32_t>(cll->MaxFALL);
  }
  if (s.HDRFormat.empty()) {
    if (av_frame_get_side_data(&f, AV_FRAME_DATA_DOVI_RPU_BUFFER))
      s.HDRFormat = "Dolby Vision";
    else if (av_frame_get_side_data(&f, AV_FRAME_DATA_DYNAMIC_HDR_PLUS))
      s.HDRFormat = "HDR10+";
  }
  if (av_frame_get_side_data(&f, AV_FRAME_DATA_A53_CC)) s.ClosedCaptions = true;
}

// Codecs that code whole frames only: their pictures are progressive by definition.
bool ProgressiveOnly(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_MPEG1VIDEO:
    case AV_CODEC_ID_H261:
    case AV_CODEC_ID_H263:
    case AV_CODEC_ID_H263P:
    case AV_CODEC_ID_FLV1:
    case AV_CODEC_ID_MSMPEG4V1:
    case AV_CODEC_ID_MSMPEG4V2:
    case AV_CODEC_ID_MSMPEG4V3:
    case AV_CODEC_ID_WMV1:
    case AV_CODEC_ID_WMV2:
    case AV_CODEC_ID_RV10:
    case AV_CODEC_ID_RV20:
    case AV_CODEC_ID_RV30:
    case AV_CODEC_ID_RV40:
    case AV_CODEC_ID_THEORA:
    case AV_CODEC_ID_VP8:
    case AV_CODEC_ID_VP9:
    case AV_CODEC_ID_AV1:
    case AV_CODEC_ID_CINEPAK:
      return true;
    default:
      return false;
  }
}

struct ParserCloser {
  void operator()(AVCodecParserContext* p) const { av_parser_close(p); }
};

// What the bitstream's parser tells of the first packet without decoding it: the picture
// format, profile, level and field order that the headers of the codec state.
void FromParser(const AVCodecParserContext& p, const AVCodecContext& c, TQXStreamDetails& s) {
  if (s.Profile.empty()) s.Profile = ProfileText(c.codec_id, c.profile);
  if (s.Level.empty()) s.Level = LevelText(c.codec_id, c.level);
  if (s.ChromaSubsampling.empty() && p.format >= 0) {
    int depth = s.BitDepth;
    PictureFormat(p.format, s);
    if (depth) s.BitDepth = depth;
  }
  if (s.ScanType.empty()) Scan(p.field_order, s);
}

// Codecs whose every profile codes 8-bit 4:2:0 pictures (MPEG-4 Part 2 but for its studio
// profiles): their picture format needs no frame.
bool Always420(AVCodecID id, int profile) {
  switch (id) {
    case AV_CODEC_ID_MPEG4:
      // The studio profiles code 4:2:2 and 4:4:4 at 10 bits and more.
      return profile >= 0 && profile != FF_PROFILE_MPEG4_SIMPLE_STUDIO;
    case AV_CODEC_ID_MPEG1VIDEO:
    case AV_CODEC_ID_H261:
    case AV_CODEC_ID_H263:
    case AV_CODEC_ID_H263P:
    case AV_CODEC_ID_FLV1:
    case AV_CODEC_ID_MSMPEG4V1:
    case AV_CODEC_ID_MSMPEG4V2:
    case AV_CODEC_ID_MSMPEG4V3:
    case AV_CODEC_ID_WMV1:
    case AV_CODEC_ID_WMV2:
    case AV_CODEC_ID_RV10:
    case AV_CODEC_ID_RV20:
    case AV_CODEC_ID_VP8:
      return true;
    default:
      return false;
  }
}

// Whether the first frame must be decoded: for the picture format where neither the container
// nor the parser told it, for the metadata that only frames carry (mastering display, light
// level, HDR10+ and Dolby Vision in the SEI of HEVC and H.264 and in AV1's metadata), and for
// the profile of DTS (DTS-HD).
bool NeedsDecoding(AVCodecID id, const TQXStreamDetails& s) {
  if (s.Type == "audio") return true;
  if (s.ChromaSubsampling.empty() && s.BitDepth == 0) return true;
  bool hdrCodec = id == AV_CODEC_ID_HEVC || id == AV_CODEC_ID_AV1 || id == AV_CODEC_ID_H264 ||
                  id == AV_CODEC_ID_VP9;
  const std::string& t = s.TransferCharacteristics;
  return hdrCodec && (t == "smpte2084" || t == "arib-std-b67" || (t.empty() && s.BitDepth > 8));
}

// Captions of ATSC A/53 ride in the user data of MPEG-2 pictures and in SEI messages of H.264
// and HEVC, each marked "GA94" and then the type 3 of caption data. Emulation prevention
// bytes never fall inside the marker (it holds no two zero bytes), so the packet's bytes show
// it as they are.
bool HasA53Captions(const AVPacket& pkt) {
  static constexpr uint8_t kMarker[] = {'G', 'A', '9', '4', 3};
  return pkt.data && pkt.size >= 5 &&
         std::search(pkt.data, pkt.data + pkt.size, std::begin(kMarker), std::end(kMarker)) !=
             pkt.data + pkt.size;
}

// The first packets of one stream: parsed, and decoded where NeedsDecoding says so.
struct FirstFrame {
  unsigned stream = 0;
  size_t detail = 0;  // index in the details' streams
  const AVCodec* codec = nullptr;
  CodecContextPtr dec;
  std::unique_ptr<AVCodecParserContext, ParserCloser> parser;
  bool captions = false;  // its packets may carry A/53 captions
  bool decoding = false;
  bool done = false;
};

// Whether the first packets are worth reading: every video stream (picture format, scan and
// the metadata in frames), and audio whose profile only the bitstream tells (DTS-HD).
bool WantsFirstFrame(const AVCodecParameters& par, const TQXStreamDetails& s) {
  if (par.codec_type == AVMEDIA_TYPE_VIDEO)
    return !(par.codec_id == AV_CODEC_ID_RAWVIDEO || par.codec_id == AV_CODEC_ID_NONE);
  if (par.codec_type != AVMEDIA_TYPE_AUDIO) return false;
  return (s.Profile.empty() && par.codec_id == AV_CODEC_ID_DTS) ||
         (par.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC && NamesItsChannels(par.codec_id));
}

void ReadFirstFrames(AVFormatContext& ctx, TQXFileDetails& out) {
  std::vector<FirstFrame> firsts;
  for (size_t k = 0; k < out.Streams.size(); ++k) {
    unsigned i = static_cast<unsigned>(out.Streams[k].Index);
    const AVCodecParameters& par = *ctx.streams[i]->codecpar;
    if (!WantsFirstFrame(par, out.Streams[k])) continue;
    FirstFrame f;
    f.stream = i;
    f.detail = k;
    f.codec = avcodec_find_decoder(par.codec_id);
    if (!f.codec) continue;
    f.dec.reset(avcodec_alloc_context3(f.codec));
    if (!f.dec || avcodec_parameters_to_context(f.dec.get(), &par) < 0) continue;
    f.parser.reset(av_parser_init(par.codec_id));
    // Demuxed packets are whole frames.
    if (f.parser) f.parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
    f.captions = par.codec_id == AV_CODEC_ID_H264 || par.codec_id == AV_CODEC_ID_HEVC ||
                 par.codec_id == AV_CODEC_ID_MPEG2VIDEO;
    firsts.push_back(std::move(f));
  }
  if (firsts.empty()) return;
  std::unique_ptr<AVPacket, PacketFreer> pkt(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
  if (!pkt || !frame) return;
  auto receive = [&](FirstFrame& f) {
    if (avcodec_receive_frame(f.dec.get(), frame.get()) == 0) {
      FromFrame(*f.dec, *frame, out.Streams[f.detail]);
      av_frame_unref(frame.get());
      f.done = true;
    }
  };
  auto startDecoding = [](FirstFrame& f) {
    // One thread: frame threads would hold the first frame back until each has one. Only the
    // picture's format and metadata matter, not its pixels.
    f.dec->thread_count = 1;
    f.dec->skip_loop_filter = AVDISCARD_ALL;
    f.decoding = avcodec_open2(f.dec.get(), f.codec, nullptr) >= 0;
    if (!f.decoding) f.done = true;
  };
  auto take = [&](FirstFrame& f, const AVPacket& p) {
    TQXStreamDetails& s = out.Streams[f.detail];
    if (f.captions && HasA53Captions(p)) s.ClosedCaptions = true;
    if (!f.decoding) {
      if (f.parser) {
        uint8_t* data = nullptr;
        int size = 0;
        av_parser_parse2(f.parser.get(), f.dec.get(), &data, &size, p.data, p.size, p.pts, p.dts,
                         p.pos);
        FromParser(*f.parser, *f.dec, s);
      }
      if (s.ChromaSubsampling.empty() && !s.BitDepth && Always420(f.codec->id, f.dec->profile))
        PictureFormat(AV_PIX_FMT_YUV420P, s);
      if (!NeedsDecoding(f.codec->id, s)) {
        f.done = true;
        return;
      }
      startDecoding(f);
      if (f.done) return;
    }
    if (avcodec_send_packet(f.dec.get(), &p) >= 0) receive(f);
  };
  size_t left = firsts.size();
  const int64_t startBytes = ctx.pb ? ctx.pb->bytes_read : 0;
  for (int n = 0; n < kDetailPackets && left > 0; ++n) {
    if (ctx.pb && ctx.pb->bytes_read - startBytes > kDetailBytes) break;
    if (av_read_frame(&ctx, pkt.get()) < 0) break;
    for (FirstFrame& f : firsts) {
      if (f.done || static_cast<unsigned>(pkt->stream_index) != f.stream) continue;
      take(f, *pkt);
      if (f.done) --left;
    }
    av_packet_unref(pkt.get());
  }
  // Decoders that hold frames back for reordering give them up when drained.
  for (FirstFrame& f : firsts) {
    if (f.done || !f.decoding) continue;
    if (avcodec_send_packet(f.dec.get(), nullptr) >= 0) receive(f);
  }
}

// A chapter's time in milliseconds, or -1 where it stores none. A time before the start is 0 and
// one past what milliseconds in 64 bits hold is the largest they do: never negative, never a
// wrapped value.
int64_t ChapterMs(int64_t t, AVRational base) {
  if (t == AV_NOPTS_VALUE || base.num <= 0 || base.den <= 0) return -1;
  if (t <= 0) return 0;
  // FFmpeg's rescale works in 128 bits and answers INT64_MIN where the result does not fit.
  const int64_t ms = av_rescale_rnd(t, int64_t{base.num} * 1000, base.den, AV_ROUND_NEAR_INF);
  return ms < 0 ? INT64_MAX : ms;
}

// The chapters in file order. A chapter that stores no end (a WAV cue point, an Ogg or FLAC
// chapter, a Matroska chapter without ChapterTimeEnd), or one not after its start (FFmpeg puts
// the start there when it knew no end), ends where the next chapter begins, else at the end of
// the file, else where it starts.
void ReadChapters(const AVFormatContext& ctx, TQXFileDetails& out) {
  // The end of the file: its start plus its longest stream, as the probe measured them.
  double length = -1;
  for (unsigned i = 0; i < ctx.nb_streams; ++i)
    if (IsMediaStream(*ctx.streams[i]))
      length = std::max(length, StreamLengthSeconds(ctx, *ctx.streams[i]));
  if (ctx.start_time != AV_NOPTS_VALUE && ctx.start_time > 0 && length > 0)
    length += static_cast<double>(ctx.start_time) / AV_TIME_BASE;
  const int64_t fileEnd = length > 0 && length < 9e15 ? std::llround(length * 1000) : -1;
  const size_t first = out.Chapters.size();
  for (unsigned c = 0; c < ctx.nb_chapters; ++c) {
    const AVChapter& ch = *ctx.chapters[c];
    TQXChapter& t = out.Chapters.emplace_back();
    t.StartMS = std::max<int64_t>(ChapterMs(ch.start, ch.time_base), 0);
    t.EndMS = ChapterMs(ch.end, ch.time_base);
    t.Title = Tag(ch.metadata, "title");
  }
  for (size_t i = first; i < out.Chapters.size(); ++i) {
    TQXChapter& t = out.Chapters[i];
    if (t.EndMS > t.StartMS) continue;
    int64_t next = -1;
    for (size_t k = first; k < out.Chapters.size(); ++k) {
      const int64_t s = out.Chapters[k].StartMS;
      if (k != i && s > t.StartMS && (next < 0 || s < next)) next = s;
    }
    if (next >= 0)
      t.EndMS = next;
    else
      t.EndMS = fileEnd > t.StartMS ? fileEnd : t.StartMS;
  }
}

// The codec of a stream, also where FFmpeg maps its container tag to none: the wave format tags
// of the Ogg Vorbis ACM codec in WAV and AVI (modes 1 to 3 and 1+ to 3+) carry Vorbis.
AVCodecID CodecOfTag(const AVCodecParameters& par) {
  if (par.codec_id != AV_CODEC_ID_NONE || par.codec_type != AVMEDIA_TYPE_AUDIO) return par.codec_id;
  switch (par.codec_tag) {
    case 0x674F:
    case 0x6750:
    case 0x6751:
    case 0x676F:
    case 0x6770:
    case 0x6771:
      return AV_CODEC_ID_VORBIS;
    default:
      return par.codec_id;
  }
}

}  // namespace

void ReadFileDetails(AVFormatContext& ctx, TQXFileDetails* out) {
  *out = {};
  if (ctx.iformat) {
    out->Container = Text(ctx.iformat->name);
    out->ContainerName = Text(ctx.iformat->long_name);
  }
  for (unsigned i = 0; i < ctx.nb_streams; ++i) {
    AVStream& st = *ctx.streams[i];
    if (!IsMediaStream(st)) continue;
    const AVCodecParameters& par = *st.codecpar;
    TQXStreamDetails& s = out->Streams.emplace_back();
    s.Index = static_cast<int32_t>(st.index);
    s.Type = TypeName(par.codec_type);
    const AVCodecID id = CodecOfTag(par);
    s.Codec = Text(avcodec_get_name(id));
    if (const AVCodecDescriptor* d = avcodec_descriptor_get(id)) s.CodecName = Text(d->long_name);
    s.Language = Tag(st.metadata, "language");
    if (s.Language == "und") s.Language.clear();
    s.Title = Tag(st.metadata, "title");
    s.Default = st.disposition & AV_DISPOSITION_DEFAULT;
    s.Forced = st.disposition & AV_DISPOSITION_FORCED;
    s.HearingImpaired = st.disposition & AV_DISPOSITION_HEARING_IMPAIRED;
    s.VisualImpaired = st.disposition & AV_DISPOSITION_VISUAL_IMPAIRED;
    s.Commentary = st.disposition & AV_DISPOSITION_COMMENT;
    switch (par.codec_type) {
      case AVMEDIA_TYPE_VIDEO:
        VideoFromContainer(ctx, st, s);
        break;
      case AVMEDIA_TYPE_AUDIO:
        AudioFromContainer(par, s);
        break;
      default:
        s.Format = SubtitleFormat(par.codec_id);
        break;
    }
  }
  ReadChapters(ctx, *out);
  auto addTags = [out](const AVDictionary* tags) {
    const AVDictionaryEntry* e = nullptr;
    while ((e = av_dict_get(tags, "", e, AV_DICT_IGNORE_SUFFIX))) {
      std::string key = e->key;
      for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      bool seen = false;
      for (const auto& [k, v] : out->Tags) seen = seen || k == key;
      if (!seen) out->Tags.emplace_back(std::move(key), Text(e->value));
    }
  };
  addTags(ctx.metadata);
  // Ogg keeps its comments (Vorbis, Opus, FLAC) with the stream they describe: a file without
  // tags of its own has those of its only audio stream.
  if (out->Tags.empty()) {
    const AVStream* audio = nullptr;
    int audios = 0;
    for (unsigned i = 0; i < ctx.nb_streams; ++i) {
      const AVStream& st = *ctx.streams[i];
      if (IsMediaStream(st) && st.codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
        audio = &st;
        ++audios;
      }
    }
    if (audios == 1) addTags(audio->metadata);
  }

  ReadFirstFrames(ctx, *out);

  for (TQXStreamDetails& s : out->Streams) {
    if (s.Type != "video") continue;
    if (s.ScanType.empty() && ProgressiveOnly(ctx.streams[s.Index]->codecpar->codec_id))
      s.ScanType = "Progressive";
    // What the transfer tells, where nothing more particular was found.
    if (!s.HDRFormat.empty()) continue;
    if (s.TransferCharacteristics == "smpte2084")
      s.HDRFormat = "HDR10";
    else if (s.TransferCharacteristics == "arib-std-b67")
      s.HDRFormat = "HLG";
  }
}

}  // namespace mp::ffmpeg
