/*
 * Builds the list of placeable filters once and turns an entry's key back into a filter object.
 * The keys join the two halves: BuildCatalog writes them and CreateCatalogFilter compares or
 * parses the same strings, so a key changed in one must change in the other. The FFmpeg codec
 * tables supply the decoders, and also the AVI tag lookup.
 */
#include "backends/ffmpeg/filter_catalog.h"

#include <new>

#include "backends/ffmpeg/graph_objects.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace mp::ffmpeg {
namespace {

// Followed by the codec's short name, which FFmpeg can look up again: "decoder:h264" leads back to
// "h264". The long name is only for display.
constexpr std::string_view kDecoderPrefix = "decoder:";

std::vector<CatalogFilter> BuildCatalog() {
  std::vector<CatalogFilter> out;
  out.push_back({"File Source", CLSID_FfmpegFileSource, "source"});
  void* it = nullptr;
  while (const AVCodec* codec = av_codec_iterate(&it)) {
    // The iteration also yields encoders, whose keys avcodec_find_decoder_by_name could not
    // resolve.
    if (!av_codec_is_decoder(codec)) continue;
    // Named as DecoderFilter::Create names the decoder it places in a graph.
    std::string name = codec->long_name ? codec->long_name : codec->name;
    out.push_back(
        {name + " Decoder", CLSID_FfmpegDecoder, std::string(kDecoderPrefix) + codec->name});
  }
  out.push_back({"Video Renderer", CLSID_FfmpegVideoRenderer, "renderer:video"});
  out.push_back({"Audio Renderer", CLSID_FfmpegAudioRenderer, "renderer:audio"});
  out.push_back({"Text Renderer", CLSID_FfmpegTextRenderer, "renderer:text"});
  return out;
}

}  // namespace

const std::vector<CatalogFilter>& FilterCatalog() {
  // Initialised on the first call, with concurrent callers waiting; the reference stays valid
  // afterwards.
  static const std::vector<CatalogFilter> catalog = BuildCatalog();
  return catalog;
}

HRESULT CreateCatalogFilter(std::string_view key, IBaseFilter** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return Guarded([&]() -> HRESULT {
    ComPtr<IBaseFilter> filter;
    if (key == "source") {
      filter = MakeCom<SourceFilter>();
    } else if (key == "renderer:video") {
      filter = MakeCom<RendererFilter>(RendererKind::kVideo);
    } else if (key == "renderer:audio") {
      filter = MakeCom<RendererFilter>(RendererKind::kAudio);
    } else if (key == "renderer:text") {
      filter = MakeCom<RendererFilter>(RendererKind::kText);
    } else if (key.starts_with(kDecoderPrefix)) {
      // Copied because a string_view need not end in the null that the lookup by C string needs.
      std::string name(key.substr(kDecoderPrefix.size()));
      const AVCodec* codec = avcodec_find_decoder_by_name(name.c_str());
      if (!codec) return MK_E_NOOBJECT;
      // The graph gives a decoder its pins and opens its codec when it connects it to a
      // stream; made alone, the decoder stands unconnected, as it would in an empty graph.
      std::string shown = codec->long_name ? codec->long_name : codec->name;
      filter = MakeCom<DecoderFilter>(Utf8ToUtf16(shown + " Decoder"));
    } else {
      return MK_E_NOOBJECT;
    }
    *out = filter.Detach();
    return S_OK;
  });
}

uint32_t AviVideoTag(int codecId) {
  // The null ends the list of tables; H.264, for example, gives "H264", 0x34363248.
  const AVCodecTag* const tables[] = {avformat_get_riff_video_tags(), nullptr};
  return av_codec_get_tag(tables, static_cast<AVCodecID>(codecId));
}

}  // namespace mp::ffmpeg
