#include "backends/ffmpeg/graph_objects.h"

#include <algorithm>
#include <cstring>

#include "platform/com/enumerator.h"

namespace mp::ffmpeg {

namespace {

// Copies a name into a fixed wide buffer, cut to fit with its terminator.
template <size_t N>
void CopyName(const std::u16string& name, char16_t (&buf)[N]) {
  size_t n = std::min(name.size(), N - 1);
  std::copy_n(name.data(), n, buf);
  buf[n] = u'\0';
}

// A partial type (GUID_NULL fields match anything) against a full one.
bool MatchesPartial(const AM_MEDIA_TYPE& full, const AM_MEDIA_TYPE& partial) {
  if (partial.majortype != GUID_NULL && partial.majortype != full.majortype) return false;
  if (partial.subtype != GUID_NULL && partial.subtype != full.subtype) return false;
  if (partial.formattype == GUID_NULL) return true;
  if (partial.formattype != full.formattype || partial.cbFormat != full.cbFormat) return false;
  return partial.cbFormat == 0 ||
         (partial.pbFormat && full.pbFormat &&
          std::memcmp(partial.pbFormat, full.pbFormat, partial.cbFormat) == 0);
}

bool SameType(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b) {
  return a.majortype == b.majortype && a.subtype == b.subtype && a.formattype == b.formattype;
}

// Uncompressed layouts that the video renderer draws.
bool IsDecodedVideo(const AM_MEDIA_TYPE& mt) {
  if (mt.formattype != FORMAT_VideoInfo && mt.formattype != FORMAT_VideoInfo2) return false;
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

// --- Pin ---

Pin::Pin(FilterBase* owner, PIN_DIRECTION dir, std::u16string name)
    : owner_(owner), dir_(dir), name_(std::move(name)) {}

Pin::~Pin() = default;

HRESULT Pin::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid == IID_IUnknown || riid == IID_IPin)
    *ppv = static_cast<IPin*>(this);
  else if (riid == IID_FfmpegPin)
    *ppv = this;
  else
    return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

ULONG Pin::AddRef() {
  return owner_->AddRef();
}

ULONG Pin::Release() {
  return owner_->Release();
}

HRESULT Pin::Connect(IPin* receiver, const AM_MEDIA_TYPE* mt) {
  if (!receiver) return E_POINTER;
  if (dir_ != PINDIR_OUTPUT) return E_UNEXPECTED;
  if (connected_) return VFW_E_ALREADY_CONNECTED;
  PIN_DIRECTION other{};
  if (FAILED(receiver->QueryDirection(&other)) || other != PINDIR_INPUT)
    return VFW_E_CANNOT_CONNECT;
  for (const OwnedMediaType& type : types_) {
    if (mt && !MatchesPartial(*type, *mt)) continue;
    if (FAILED(receiver->ReceiveConnection(this, type.get()))) continue;
    OwnedMediaType copy;
    if (FAILED(CopyMediaType(copy.get(), type.get()))) {
      receiver->Disconnect();
      return E_OUTOFMEMORY;
    }
    connection_ = std::move(copy);
    connected_ = receiver;
    return S_OK;
  }
  return VFW_E_CANNOT_CONNECT;
}

HRESULT Pin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) {
  if (!connector || !mt) return E_POINTER;
  if (dir_ != PINDIR_INPUT) return E_UNEXPECTED;
  if (connected_) return VFW_E_ALREADY_CONNECTED;
  if (!Accepts(*mt)) return VFW_E_CANNOT_CONNECT;
  OwnedMediaType copy;
  if (FAILED(CopyMediaType(copy.get(), mt))) return E_OUTOFMEMORY;
  connection_ = std::move(copy);
  connected_ = connector;
  return S_OK;
}

HRESULT Pin::Disconnect() {
  if (!connected_) return S_FALSE;
  ComPtr<IPin> other = std::move(connected_);
  connection_ = OwnedMediaType();
  return S_OK;
}

HRESULT Pin::ConnectedTo(IPin** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!connected_) return VFW_E_NOT_CONNECTED;
  return connected_.CopyTo(out);
}

HRESULT Pin::ConnectionMediaType(AM_MEDIA_TYPE* mt) {
  if (!mt) return E_POINTER;
  *mt = {};
  if (!connected_) return VFW_E_NOT_CONNECTED;
  return CopyMediaType(mt, connection_.get());
}

HRESULT Pin::QueryPinInfo(PIN_INFO* info) {
  if (!info) return E_POINTER;
  info->pFilter = owner_;
  owner_->AddRef();
  info->dir = dir_;
  CopyName(name_, info->achName);
  return S_OK;
}

HRESULT Pin::QueryDirection(PIN_DIRECTION* dir) {
  if (!dir) return E_POINTER;
  *dir = dir_;
  return S_OK;
}

HRESULT Pin::QueryId(LPOLESTR* id) {
  if (!id) return E_POINTER;
  *id = nullptr;
  return Guarded([&] {
    *id = CoTaskMemDupString(name_);
    return *id ? S_OK : E_OUTOFMEMORY;
  });
}

HRESULT Pin::EnumMediaTypes(IEnumMediaTypes** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return Guarded([&] {
    *out = MakeMediaTypeEnumerator(Types()).Detach();
    return S_OK;
  });
}

std::vector<const AM_MEDIA_TYPE*> Pin::Types() const {
  std::vector<const AM_MEDIA_TYPE*> out;
  for (const OwnedMediaType& t : types_) out.push_back(t.get());
  return out;
}

bool Pin::Accepts(const AM_MEDIA_TYPE& mt) const {
  return std::any_of(types_.begin(), types_.end(),
                     [&](const OwnedMediaType& t) { return SameType(*t, mt); });
}

Pin* OurPin(IPin* pin) {
  void* p = nullptr;
  if (!pin || FAILED(pin->QueryInterface(IID_FfmpegPin, &p))) return nullptr;
  auto* ours = static_cast<Pin*>(p);
  ours->Release();  // the caller's reference keeps it alive
  return ours;
}

// --- FilterBase ---

FilterBase::FilterBase(const CLSID& clsid, std::u16string name)
    : clsid_(clsid), name_(std::move(name)) {}

FilterBase::~FilterBase() = default;

void* FilterBase::QueryExtra(REFIID riid) {
  if (riid == IID_IMediaFilter || riid == IID_IPersist) return static_cast<IBaseFilter*>(this);
  return nullptr;
}

Pin* FilterBase::AddPin(std::unique_ptr<Pin> pin) {
  pins_.push_back(std::move(pin));
  return pins_.back().get();
}

HRESULT FilterBase::GetClassID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = clsid_;
  return S_OK;
}

HRESULT FilterBase::Stop() {
  state_ = State_Stopped;
  return S_OK;
}

HRESULT FilterBase::Pause() {
  state_ = State_Paused;
  return S_OK;
}

HRESULT FilterBase::Run(REFERENCE_TIME) {
  state_ = State_Running;
  return S_OK;
}

HRESULT FilterBase::GetState(DWORD, FILTER_STATE* state) {
  if (!state) return E_POINTER;
  *state = state_;
  return S_OK;
}

HRESULT FilterBase::EnumPins(IEnumPins** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return Guarded([&] {
    std::vector<ComPtr<IPin>> pins;
    for (const auto& p : pins_) pins.emplace_back(p.get());
    *out = MakePinEnumerator(std::move(pins)).Detach();
    return S_OK;
  });
}

HRESULT FilterBase::FindPin(LPCOLESTR id, IPin** out) {
  if (!id || !out) return E_POINTER;
  *out = nullptr;
  for (const auto& p : pins_) {
    if (p->Name() == id) {
      *out = p.get();
      p->AddRef();
      return S_OK;
    }
  }
  return VFW_E_NOT_FOUND;
}

HRESULT FilterBase::QueryFilterInfo(FILTER_INFO* info) {
  if (!info) return E_POINTER;
  CopyName(name_, info->achName);
  info->pGraph = graph_;
  if (graph_) graph_->AddRef();
  return S_OK;
}

HRESULT FilterBase::JoinFilterGraph(IFilterGraph* graph, LPCOLESTR name) {
  return Guarded([&] {
    graph_ = graph;
    if (graph && name) name_ = name;
    return S_OK;
  });
}

// --- SourceFilter ---

SourceFilter::SourceFilter() : FilterBase(CLSID_FfmpegFileSource, u"File Source") {}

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
    if (counts[k] > 1) name += u" " + Utf8ToUtf16(std::to_string(++seen[k]));

    OwnedMediaType type;
    HRESULT hr = BuildMediaType(ctx, st, file.stored[i], type.get());
    if (FAILED(hr)) return hr;
    CodecParametersPtr params(avcodec_parameters_alloc());
    if (!params || avcodec_parameters_copy(params.get(), st.codecpar) < 0) return E_OUTOFMEMORY;
    auto pin = std::make_unique<Pin>(this, PINDIR_OUTPUT, std::move(name));
    pin->AddType(std::move(type));
    AddPin(std::move(pin));
    params_.push_back(std::move(params));
  }
  return S_OK;
}

const AVCodecParameters* SourceFilter::StreamParameters(const Pin* pin) const {
  for (size_t i = 0; i < Pins().size(); ++i)
    if (Pins()[i].get() == pin) return params_[i].get();
  return nullptr;
}

// --- DecoderFilter ---

DecoderFilter::DecoderFilter(std::u16string name)
    : FilterBase(CLSID_FfmpegDecoder, std::move(name)) {}

HRESULT DecoderFilter::Create(const AVCodecParameters& params, const AM_MEDIA_TYPE& streamType,
                              ComPtr<DecoderFilter>* out) {
  SilenceFfmpegLogging();
  const AVCodec* codec = avcodec_find_decoder(params.codec_id);
  if (!codec) return VFW_E_UNSUPPORTED_STREAM;
  CodecContextPtr cc(avcodec_alloc_context3(codec));
  if (!cc) return E_OUTOFMEMORY;
  if (avcodec_parameters_to_context(cc.get(), &params) < 0) return VFW_E_UNSUPPORTED_STREAM;
  // Nothing is decoded while the graph only stands: no worker threads for it.
  cc->thread_count = 1;
  int err = avcodec_open2(cc.get(), codec, nullptr);
  if (err == AVERROR(ENOMEM)) return E_OUTOFMEMORY;
  if (err < 0) return VFW_E_UNSUPPORTED_STREAM;

  std::string name = codec->long_name ? codec->long_name : codec->name;
  auto filter = MakeCom<DecoderFilter>(Utf8ToUtf16(name + " Decoder"));
  OwnedMediaType in, decoded;
  if (FAILED(CopyMediaType(in.get(), &streamType))) return E_OUTOFMEMORY;
  int format = params.codec_type == AVMEDIA_TYPE_VIDEO   ? int(cc->pix_fmt)
               : params.codec_type == AVMEDIA_TYPE_AUDIO ? int(cc->sample_fmt)
                                                         : -1;
  if (format < 0) format = params.format;
  double fps = cc->framerate.num > 0 && cc->framerate.den > 0 ? av_q2d(cc->framerate) : 0;
  HRESULT hr = BuildDecodedMediaType(params, format, fps, decoded.get());
  if (FAILED(hr)) return hr == E_INVALIDARG ? VFW_E_UNSUPPORTED_STREAM : hr;
  auto input = std::make_unique<Pin>(filter.Get(), PINDIR_INPUT, u"Input");
  input->AddType(std::move(in));
  auto output = std::make_unique<Pin>(filter.Get(), PINDIR_OUTPUT, u"Output");
  output->AddType(std::move(decoded));
  filter->AddPin(std::move(input));
  filter->AddPin(std::move(output));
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

ComPtr<RendererFilter> MakeRendererFor(const GUID& majortype) {
  if (majortype == MEDIATYPE_Video) return MakeCom<RendererFilter>(RendererKind::kVideo);
  if (majortype == MEDIATYPE_Audio) return MakeCom<RendererFilter>(RendererKind::kAudio);
  if (majortype == MEDIATYPE_Text) return MakeCom<RendererFilter>(RendererKind::kText);
  return nullptr;
}

// --- Enumerators ---

ComPtr<IEnumFilters> MakeFilterEnumerator(std::vector<ComPtr<IBaseFilter>> filters) {
  using E = ListEnumerator<IEnumFilters, IBaseFilter, ComPtr<IBaseFilter>>;
  return MakeCom<E>(std::make_shared<const E::Items>(std::move(filters)), 0);
}

ComPtr<IEnumPins> MakePinEnumerator(std::vector<ComPtr<IPin>> pins) {
  using E = ListEnumerator<IEnumPins, IPin, ComPtr<IPin>>;
  return MakeCom<E>(std::make_shared<const E::Items>(std::move(pins)), 0);
}

ComPtr<IEnumMediaTypes> MakeMediaTypeEnumerator(const std::vector<const AM_MEDIA_TYPE*>& types) {
  using E = ListEnumerator<IEnumMediaTypes, AM_MEDIA_TYPE, OwnedMediaType>;
  E::Items items(types.size());
  for (size_t i = 0; i < types.size(); ++i)
    if (FAILED(CopyMediaType(items[i].get(), types[i]))) throw std::bad_alloc();
  return MakeCom<E>(std::make_shared<const E::Items>(std::move(items)), 0);
}

}  // namespace mp::ffmpeg
