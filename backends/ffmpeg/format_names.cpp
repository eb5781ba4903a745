#include "backends/ffmpeg/format_names.h"

extern "C" {
#include <libavcodec/codec_desc.h>
}

#include <cstring>

namespace mp::ffmpeg {

namespace {

struct FormatRow {
  const char* demuxer;  // FFmpeg's short name, as AVInputFormat::name spells it
  const char* name;
};

// One row per demuxer whose files people meet, named as media tools name the format. FFmpeg's
// own descriptions ("WAV / WAVE (Waveform Audio)", "QuickTime / MOV") name several formats at
// once or the library's view of them; these are the names a user knows the files by.
constexpr FormatRow kFormats[] = {
    {"matroska,webm", "Matroska"},  // "WebM" where the header's document type says so
    {"mov,mp4,m4a,3gp,3g2,mj2", "MPEG-4"},
    {"avi", "AVI"},
    {"asf", "Windows Media"},
    {"mpeg", "MPEG-PS"},
    {"mpegts", "MPEG-TS"},
    {"mpegtsraw", "MPEG-TS"},
    {"mpegvideo", "MPEG Video"},
    {"m4v", "MPEG-4 Visual"},
    {"h261", "H.261"},
    {"h263", "H.263"},
    {"h264", "AVC"},
    {"hevc", "HEVC"},
    {"vvc", "VVC"},
    {"cavsvideo", "AVS"},
    {"dirac", "Dirac"},
    {"ivf", "IVF"},
    {"yuv4mpegpipe", "YUV4MPEG2"},
    {"flv", "Flash Video"},
    {"live_flv", "Flash Video"},
    {"dv", "DV"},
    {"mxf", "MXF"},
    {"gxf", "GXF"},
    {"nut", "NUT"},
    {"rm", "RealMedia"},
    {"smk", "Smacker"},
    {"bink", "Bink"},
    {"mp3", "MPEG Audio"},
    {"mpc", "Musepack"},
    {"mpc8", "Musepack"},
    {"aac", "ADTS"},
    {"loas", "LATM"},
    {"ac3", "AC-3"},
    {"eac3", "E-AC-3"},
    {"dts", "DTS"},
    {"dtshd", "DTS"},
    {"truehd", "TrueHD"},
    {"mlp", "MLP"},
    {"wav", "Wave"},
    {"w64", "Wave64"},
    {"aiff", "AIFF"},
    {"au", "AU"},
    {"voc", "VOC"},
    {"iff", "IFF"},
    {"caf", "CAF"},
    {"flac", "FLAC"},
    {"ogg", "Ogg"},
    {"ape", "Monkey's Audio"},
    {"wv", "WavPack"},
    {"tta", "TTA"},
    {"tak", "TAK"},
    {"shorten", "Shorten"},
    {"amr", "AMR"},
    {"amrnb", "AMR"},
    {"amrwb", "AMR"},
    {"gsm", "GSM"},
    {"xwma", "XWMA"},
    {"wsaud", "Westwood Audio"},
    {"xa", "Maxis XA"},
    {"rso", "RSO"},
    {"sox", "SoX"},
    {"s337m", "SMPTE 337M"},
    {"spdif", "S/PDIF"},
};

}  // namespace

std::string ContainerFormatName(const AVInputFormat& format, std::string_view head) {
  const char* demuxer = format.name ? format.name : "";
  for (const FormatRow& row : kFormats) {
    if (std::strcmp(row.demuxer, demuxer) != 0) continue;
    // The EBML header, in the first bytes, names the document type: "webm" or "matroska".
    if (std::strcmp(demuxer, "matroska,webm") == 0 && head.find("webm") != std::string_view::npos)
      return "WebM";
    return row.name;
  }
  if (format.long_name && *format.long_name) return format.long_name;
  return demuxer;
}

std::string CodecName(AVCodecID id) {
  const AVCodecDescriptor* d = avcodec_descriptor_get(id);
  if (!d || id == AV_CODEC_ID_NONE) return {};
  return d->long_name && *d->long_name ? d->long_name : d->name;
}

}  // namespace mp::ffmpeg
