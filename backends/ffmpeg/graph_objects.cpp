/*
 * Builds the three kinds of filter in a media graph over FFmpeg: a source with one output pin per
 * media stream, a decoder with an input and an output pin, and a renderer with a single input pin.
 * SourceFilter::Init turns the opened file's streams into typed pins and keeps a copy of each
 * stream's codec parameters. StreamParameters hands those back for a pin, in the form that
 * DecoderFilter::Create takes to work out the type of the decoded output. MakeRendererFor picks a
 * renderer by major type, and its pin then decides which exact types it accepts. Failures come
 * back as HRESULTs or a null pointer.
 */
#include "backends/ffmpeg/graph_objects.h"

#include <algorithm>
#include <cstring>

#include "backends/ffmpeg/decoder_opening.h"
#include "platform/com/enumerator.h"

namespace mp::ffmpeg {

namespace {

// Uncompressed layouts that the video renderer draws.
bool IsDecodedVideo(const AM_MEDIA_TYPE& mt) {
  if (mt.formattype != FORMAT_VideoInfo && mt.formattype != FORMAT_VideoInfo2) return false;
  // Built once, on the first call, since the NV12 entry comes from a function call on its
  // four-character code.
  static const GUID kLayouts[] = {MEDIASUBTYPE_RGB32,  MEDIASUBTYPE_RGB24,
                                  MEDIASUBTYPE_ARGB32, MEDIASUBTYPE_RGB565,
                                  MEDIASUBTYPE_RGB555, MEDIASUBTYPE_IYUV,
                                  MEDIASUBTYPE_YV12,   MEDIASUBTYPE_YUY2,
                                  MEDIASUBTYPE_UYVY,   SubtypeFromCode(Fourcc("NV12"))};
  return std::find(std::begin(kLayouts), std::end(kLayouts), mt.subtype) != std::end(kLayouts);
}

class RendererPin final : public Pin {
 public:
  RendererPin(FilterBase* owner, RendererKind kind)
      : Pin(owner, PINDIR_INPUT, u"Input"), kind_(kind) {}
  // The major type alone is enough for text; video must also have a listed layout, and audio must
  // be PCM or float described by a WAVEFORMATEX block, so compressed streams are refused here and
  // need a decoder in between.
  bool Accepts(const AM_MEDIA_TYPE& mt) const override {
    switch (kind_) {
      case RendererKind::kVideo:
        return mt.majortype == MEDIATYPE_Video && IsDecodedVideo(mt);
      case RendererKind::kAudio:
        return mt.majortype == MEDIATYPE_Audio && mt.formattype == FORMAT_WaveFormatEx &&
               (mt.subtype == MEDIASUBTYPE_PCM || mt.subtype == MEDIASUBTYPE_IEEE_FLOAT);
      case RendererKind::kText:
        return mt.majortype == MEDIATYPE_Text;
    }
    return false;
  }

 private:
  RendererKind kind_;
};

}  // namespace

// --- SourceFilter ---

SourceFilter::SourceFilter() : FilterBase(CLSID_FfmpegFileSource, u"File Source") {}

// Meant for a fresh filter: pins and parameters are appended, and a failure part way leaves those
// of the earlier streams in place.
HRESULT SourceFilter::Init(const OpenedFile& file, std::u16string path) {
  path_ = std::move(path);
  const AVFormatContext& ctx = *file.ctx;
  // Pins are named by kind, numbered where a kind occurs more than once.
  auto kindName = [](AVMediaType t) -> std::u16string {
    switch (t) {
      case AVMEDIA_TYPE_VIDEO:
        return u"Video";
      case AVMEDIA_TYPE_AUDIO:
        return u"Audio";
      default:
        return u"Subtitle";
    }
  };
  int counts[AVMEDIA_TYPE_NB + 1] = {};
  // Types outside FFmpeg's range share the extra last element: AVMEDIA_TYPE_UNKNOWN is -1 and
  // would otherwise index before the array.
  auto slot = [](AVMediaType t) { return t >= 0 && t < AVMEDIA_TYPE_NB ? t : AVMEDIA_TYPE_NB; };
  for (unsigned i = 0; i < ctx.nb_streams; ++i)
    if (IsMediaStream(*ctx.streams[i])) ++counts[slot(ctx.streams[i]->codecpar->codec_type)];
  int seen[AVMEDIA_TYPE_NB + 1] = {};
  for (unsigned i = 0; i < ctx.nb_streams; ++i) {
    const AVStream& st = *ctx.streams[i];
    if (!IsMediaStream(st)) continue;  // a pin that nothing could render
    AVMediaType kind = st.codecpar->codec_type;
    std::u16string name = kindName(kind);
    int k = slot(kind);
    // Counting all streams first lets a lone one stay unnumbered: one video and two audio streams
    // give "Video", "Audio 1" and "Audio 2".
    if (counts[k] > 1) name += u" " + Utf8ToUtf16(std::to_string(++seen[k]));

    OwnedMediaType type;
    // stored goes by the file's stream index, not the pin's, and the two part ways once a stream
    // has been skipped.
    HRESULT hr = BuildMediaType(ctx, st, file.stored[i], type.get());
    if (FAILED(hr)) return hr;
    CodecParametersPtr params(avcodec_parameters_alloc());
    if (!params || avcodec_parameters_copy(params.get(), st.codecpar) < 0) return E_OUTOFMEMORY;
    auto pin = std::make_unique<Pin>(this, PINDIR_OUTPUT, std::move(name));
    pin->AddType(std::move(type));
    AddPin(std::move(pin));
    // Must stay in step with AddPin: params_[n] belongs to pin n, and StreamParameters relies on
    // it.
    params_.push_back(std::move(params));
  }
  return S_OK;
}

// Null for a pin that is not this filter's; otherwise the result is owned by the filter and lives
// no longer than it does.
const AVCodecParameters* SourceFilter::StreamParameters(const Pin* pin) const {
  for (size_t i = 0; i < Pins().size(); ++i)
    if (Pins()[i].get() == pin) return params_[i].get();
  return nullptr;
}

// --- DecoderFilter ---

DecoderFilter::DecoderFilter(std::u16string name)
    : FilterBase(CLSID_FfmpegDecoder, std::move(name)) {}

// Sets *out on success alone; each failure returns before it is touched.
HRESULT DecoderFilter::Create(const AVCodecParameters& params, const AM_MEDIA_TYPE& streamType,
                              ComPtr<DecoderFilter>* out) {
  SilenceFfmpegLogging();
  const AVCodec* codec = avcodec_find_decoder(params.codec_id);
  if (!codec) return VFW_E_UNSUPPORTED_STREAM;
  // Nothing is decoded while the graph only stands: where the parameters settle what opening
  // the decoder gives, it is not opened.
  DecoderOpening opening;
  CodecContextPtr cc;
  RememberedOpening opened;
  if (!OpeningSettledByParameters(*codec, params, &opening)) {
    if (!RecallOpening(*codec, params, &opened)) {
      cc.reset(avcodec_alloc_context3(codec));
      if (!cc) return E_OUTOFMEMORY;
      if (avcodec_parameters_to_context(cc.get(), &params) < 0) return VFW_E_UNSUPPORTED_STREAM;
      // No worker threads for a decoder that decodes nothing.
      cc->thread_count = 1;
      opened.error = avcodec_open2(cc.get(), codec, nullptr);
      // Filled in just for a decoder that opened, so the error checks below must come before
      // opening is copied from it.
      if (opened.error >= 0) opened.opening = OpenedDecoder(*cc, params);
      RememberOpening(*codec, params, opened);
    }
    if (opened.error == AVERROR(ENOMEM)) return E_OUTOFMEMORY;
    if (opened.error < 0) return VFW_E_UNSUPPORTED_STREAM;
    opening = opened.opening;
  }

  std::string name = codec->long_name ? codec->long_name : codec->name;
  auto filter = MakeCom<DecoderFilter>(Utf8ToUtf16(name + " Decoder"));
  OwnedMediaType in, decoded;
  if (FAILED(CopyMediaType(in.get(), &streamType))) return E_OUTOFMEMORY;
  HRESULT hr = BuildDecodedMediaType(params, opening.format, opening.fps, decoded.get());
  // Parameters that describe no valid decoded type count as a stream that cannot be played, not as
  // a caller's mistake.
  if (FAILED(hr)) return hr == E_INVALIDARG ? VFW_E_UNSUPPORTED_STREAM : hr;
  auto input = std::make_unique<Pin>(filter.Get(), PINDIR_INPUT, u"Input");
  input->AddType(std::move(in));
  auto output = std::make_unique<Pin>(filter.Get(), PINDIR_OUTPUT, u"Output");
  output->AddType(std::move(decoded));
  filter->AddPin(std::move(input));
  filter->AddPin(std::move(output));
  // Null unless this call opened the decoder itself: settled parameters or a remembered opening
  // leave no context to keep.
  filter->codec_ = std::move(cc);
  *out = std::move(filter);
  return S_OK;
}

// --- RendererFilter ---

RendererFilter::RendererFilter(RendererKind kind)
    : FilterBase(kind == RendererKind::kVideo   ? CLSID_FfmpegVideoRenderer
                 : kind == RendererKind::kAudio ? CLSID_FfmpegAudioRenderer
                                                : CLSID_FfmpegTextRenderer,
                 kind == RendererKind::kVideo   ? u"Video Renderer"
                 : kind == RendererKind::kAudio ? u"Audio Renderer"
                                                : u"Text Renderer") {
  AddPin(std::make_unique<RendererPin>(this, kind));
}

// Null for any other major type, so the caller has to check before use.
ComPtr<RendererFilter> MakeRendererFor(const GUID& majortype) {
  if (majortype == MEDIATYPE_Video) return MakeCom<RendererFilter>(RendererKind::kVideo);
  if (majortype == MEDIATYPE_Audio) return MakeCom<RendererFilter>(RendererKind::kAudio);
  if (majortype == MEDIATYPE_Text) return MakeCom<RendererFilter>(RendererKind::kText);
  return nullptr;
}

// --- Enumerators ---

}  // namespace mp::ffmpeg
