#include "backends/ffmpeg/filter_graph.h"

#include <algorithm>
#include <string>
#include <vector>

#include "backends/ffmpeg/graph_objects.h"

namespace mp::ffmpeg {

namespace {

// Breaks every connection of a filter's pins, at both ends, so that no connection keeps a
// filter alive once it has left the graph.
void DisconnectPins(IBaseFilter* filter) {
  ComPtr<IEnumPins> pins;
  if (FAILED(filter->EnumPins(pins.ReleaseAndGetAddressOf())) || !pins) return;
  IPin* raw = nullptr;
  while (pins->Next(1, &raw, nullptr) == S_OK) {
    ComPtr<IPin> pin = AdoptRef(raw);
    ComPtr<IPin> other;
    if (SUCCEEDED(pin->ConnectedTo(other.ReleaseAndGetAddressOf())) && other) other->Disconnect();
    pin->Disconnect();
  }
}

// The filter that owns a pin.
ComPtr<IBaseFilter> OwnerOf(IPin* pin) {
  PIN_INFO info{};
  if (FAILED(pin->QueryPinInfo(&info))) return nullptr;
  return AdoptRef(info.pFilter);
}

std::u16string Numbered(const std::u16string& base, int n) {
  std::string digits = std::to_string(n);
  if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
  return base + u" " + Utf8ToUtf16(digits);
}

class FilterGraph final : public ComObject<IGraphBuilder, IMediaControl> {
 public:
  ~FilterGraph() override {
    for (Entry& e : filters_) {
      DisconnectPins(e.filter.Get());
      e.filter->JoinFilterGraph(nullptr, nullptr);
    }
  }

  // --- IFilterGraph ---

  HRESULT AddFilter(IBaseFilter* filter, LPCOLESTR name) override {
    if (!filter) return E_POINTER;
    return Guarded([&]() -> HRESULT {
      if (Find(filter) != filters_.end()) return E_INVALIDARG;
      std::u16string base;
      if (name) {
        base = name;
      } else {
        FILTER_INFO info{};
        if (SUCCEEDED(filter->QueryFilterInfo(&info))) {
          base = info.achName;
          if (info.pGraph) info.pGraph->Release();
        }
        if (base.empty()) base = u"Filter";
      }
      // A taken name gets a number, as every filter must be found by its own name.
      std::u16string unique = base;
      HRESULT result = S_OK;
      for (int n = 1; FindByName(unique); ++n) {
        unique = Numbered(base, n);
        result = VFW_S_DUPLICATE_NAME;
      }
      HRESULT hr = filter->JoinFilterGraph(static_cast<IGraphBuilder*>(this), unique.c_str());
      if (FAILED(hr)) return hr;
      filters_.push_back({ComPtr<IBaseFilter>(filter), unique});
      return result;
    });
  }

  HRESULT RemoveFilter(IBaseFilter* filter) override {
    if (!filter) return E_POINTER;
    auto it = Find(filter);
    if (it == filters_.end()) return VFW_E_NOT_FOUND;
    ComPtr<IBaseFilter> keep = it->filter;
    filters_.erase(it);
    DisconnectPins(keep.Get());
    keep->JoinFilterGraph(nullptr, nullptr);
    return S_OK;
  }

  HRESULT EnumFilters(IEnumFilters** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return Guarded([&] {
      std::vector<ComPtr<IBaseFilter>> list;
      for (const Entry& e : filters_) list.push_back(e.filter);
      *out = MakeFilterEnumerator(std::move(list)).Detach();
      return S_OK;
    });
  }

  HRESULT FindFilterByName(LPCOLESTR name, IBaseFilter** out) override {
    if (!name || !out) return E_POINTER;
    *out = nullptr;
    const Entry* e = FindByName(name);
    if (!e) return VFW_E_NOT_FOUND;
    return e->filter.CopyTo(out);
  }

  HRESULT ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* mt) override {
    if (!out || !in) return E_POINTER;
    if (!InGraph(out) || !InGraph(in)) return VFW_E_NOT_IN_GRAPH;
    return out->Connect(in, mt);
  }

  HRESULT Disconnect(IPin* pin) override {
    if (!pin) return E_POINTER;
    return pin->Disconnect();
  }

  // --- IGraphBuilder ---

  // Direct when the input takes what the output offers; else, for a stream of our file
  // source, through the stream's decoder.
  HRESULT Connect(IPin* out, IPin* in) override {
    if (!out || !in) return E_POINTER;
    return Guarded([&]() -> HRESULT {
      HRESULT hr = ConnectDirect(out, in, nullptr);
      if (SUCCEEDED(hr) || hr == VFW_E_NOT_IN_GRAPH || hr == VFW_E_ALREADY_CONNECTED) return hr;
      ComPtr<DecoderFilter> decoder;
      if (FAILED(AddDecoder(out, &decoder))) return VFW_E_CANNOT_CONNECT;
      if (FAILED(ConnectDirect(decoder->Output(), in, nullptr))) {
        RemoveFilter(decoder.Get());
        return VFW_E_CANNOT_CONNECT;
      }
      return S_OK;
    });
  }

  HRESULT Render(IPin* out) override {
    if (!out) return E_POINTER;
    return Guarded([&] { return RenderPin(out); });
  }

  HRESULT RenderFile(LPCOLESTR file, LPCOLESTR) override {
    if (!file) return E_POINTER;
    return Guarded([&]() -> HRESULT {
      ComPtr<IBaseFilter> source;
      HRESULT hr = AddSourceFilter(file, nullptr, source.ReleaseAndGetAddressOf());
      if (FAILED(hr)) return hr;
      auto* ours = static_cast<SourceFilter*>(source.Get());
      int rendered = 0, videoLeft = 0, audioLeft = 0, otherLeft = 0;
      for (const auto& pin : ours->Pins()) {
        const GUID major = pin->Types().front()->majortype;
        // Attachments (fonts, covers) travel with a file but are nothing to play.
        if (major == MEDIATYPE_File) continue;
        if (SUCCEEDED(RenderPin(pin.get()))) {
          ++rendered;
        } else if (major == MEDIATYPE_Video) {
          ++videoLeft;
        } else if (major == MEDIATYPE_Audio) {
          ++audioLeft;
        } else {
          ++otherLeft;
        }
      }
      if (rendered == 0) {
        RemoveFilter(source.Get());
        return VFW_E_CANNOT_RENDER;
      }
      if (videoLeft + audioLeft + otherLeft == 0) return S_OK;
      if (videoLeft + otherLeft == 0) return VFW_S_AUDIO_NOT_RENDERED;
      if (audioLeft + otherLeft == 0) return VFW_S_VIDEO_NOT_RENDERED;
      return VFW_S_PARTIAL_RENDER;
    });
  }

  HRESULT AddSourceFilter(LPCOLESTR file, LPCOLESTR name, IBaseFilter** out) override {
    if (!file || !out) return E_POINTER;
    *out = nullptr;
    return Guarded([&]() -> HRESULT {
      OpenedFile opened;
      HRESULT hr = OpenMediaFile(Utf16ToUtf8(file), &opened);
      if (FAILED(hr)) return hr;
      auto source = MakeCom<SourceFilter>();
      hr = source->Init(opened);
      if (FAILED(hr)) return hr;
      hr = AddFilter(source.Get(), name ? name : u"File Source");
      if (FAILED(hr)) return hr;
      *out = source.Detach();
      return S_OK;
    });
  }

  // --- IMediaControl ---

  HRESULT Run() override { return ChangeState(State_Running); }
  HRESULT Pause() override { return ChangeState(State_Paused); }
  HRESULT Stop() override { return ChangeState(State_Stopped); }
  HRESULT GetState(int32_t, OAFilterState* state) override {
    if (!state) return E_POINTER;
    *state = state_;
    return S_OK;
  }

 protected:
  void* QueryExtra(REFIID riid) override {
    if (riid == IID_IFilterGraph)
      return static_cast<IFilterGraph*>(static_cast<IGraphBuilder*>(this));
    return nullptr;
  }

 private:
  struct Entry {
    ComPtr<IBaseFilter> filter;
    std::u16string name;
  };

  std::vector<Entry>::iterator Find(IBaseFilter* filter) {
    return std::find_if(filters_.begin(), filters_.end(),
                        [&](const Entry& e) { return e.filter.Get() == filter; });
  }
  const Entry* FindByName(const std::u16string& name) const {
    for (const Entry& e : filters_)
      if (e.name == name) return &e;
    return nullptr;
  }
  bool InGraph(IPin* pin) {
    ComPtr<IBaseFilter> owner = OwnerOf(pin);
    return owner && Find(owner.Get()) != filters_.end();
  }

  // Adds the decoder for a stream pin of our file source and connects the pin to it.
  HRESULT AddDecoder(IPin* streamPin, ComPtr<DecoderFilter>* out) {
    Pin* pin = OurPin(streamPin);
    auto* source = pin ? dynamic_cast<SourceFilter*>(pin->Owner()) : nullptr;
    const AVCodecParameters* params = source ? source->StreamParameters(pin) : nullptr;
    if (!params) return VFW_E_CANNOT_RENDER;
    ComPtr<DecoderFilter> decoder;
    HRESULT hr = DecoderFilter::Create(*params, *pin->Types().front(), &decoder);
    if (FAILED(hr)) return hr;
    hr = AddFilter(decoder.Get(), nullptr);
    if (FAILED(hr)) return hr;
    hr = ConnectDirect(streamPin, decoder->Input(), nullptr);
    if (FAILED(hr)) {
      RemoveFilter(decoder.Get());
      return hr;
    }
    *out = std::move(decoder);
    return S_OK;
  }

  // Builds what an output pin needs down to a renderer: the decoder of a stream of our file
  // source, then the renderer of the decoded type.
  HRESULT RenderPin(IPin* out) {
    PIN_DIRECTION dir{};
    if (FAILED(out->QueryDirection(&dir)) || dir != PINDIR_OUTPUT) return E_INVALIDARG;
    ComPtr<IPin> other;
    if (SUCCEEDED(out->ConnectedTo(other.ReleaseAndGetAddressOf()))) return VFW_E_ALREADY_CONNECTED;
    if (!InGraph(out)) return VFW_E_NOT_IN_GRAPH;

    ComPtr<IPin> tail(out);
    ComPtr<DecoderFilter> decoder;
    Pin* pin = OurPin(out);
    if (pin && dynamic_cast<SourceFilter*>(pin->Owner())) {
      if (FAILED(AddDecoder(out, &decoder))) return VFW_E_CANNOT_RENDER;
      tail = decoder->Output();
    }
    // The renderer of the type the tail offers first.
    ComPtr<IEnumMediaTypes> types;
    AM_MEDIA_TYPE* first = nullptr;
    GUID major = GUID_NULL;
    if (SUCCEEDED(tail->EnumMediaTypes(types.ReleaseAndGetAddressOf())) &&
        types->Next(1, &first, nullptr) == S_OK) {
      major = first->majortype;
      DeleteMediaType(first);
    }
    ComPtr<RendererFilter> renderer = MakeRendererFor(major);
    HRESULT hr = renderer ? AddFilter(renderer.Get(), nullptr) : VFW_E_CANNOT_RENDER;
    if (SUCCEEDED(hr)) {
      hr = ConnectDirect(tail.Get(), renderer->Input(), nullptr);
      if (FAILED(hr)) RemoveFilter(renderer.Get());
    }
    if (FAILED(hr)) {
      if (decoder) RemoveFilter(decoder.Get());
      return VFW_E_CANNOT_RENDER;
    }
    return S_OK;
  }

  HRESULT ChangeState(FILTER_STATE state) {
    HRESULT result = S_OK;
    for (const Entry& e : filters_) {
      HRESULT hr = state == State_Running  ? e.filter->Run(0)
                   : state == State_Paused ? e.filter->Pause()
                                           : e.filter->Stop();
      if (FAILED(hr)) result = hr;
    }
    if (SUCCEEDED(result)) state_ = state;
    return result;
  }

  std::vector<Entry> filters_;
  OAFilterState state_ = State_Stopped;
};

}  // namespace

HRESULT CreateFilterGraph(REFIID riid, void** ppv) {
  return CreateComInstance<FilterGraph>(riid, ppv);
}

}  // namespace mp::ffmpeg
