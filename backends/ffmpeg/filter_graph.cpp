#include "backends/ffmpeg/filter_graph.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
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

// The saved form of a graph, UTF-8 text, one record a line:
//   mediaprobe filter graph 1
//   filter CLSID NAME source PATH      a file source, made again from its file
//   filter CLSID NAME decoder N PIN    the decoder of pin PIN of filter N (an earlier record)
//   filter CLSID NAME -                any other filter, made again by its class
//   connect N PIN M PIN                output pin of filter N to input pin of filter M
//   end
// Filters are numbered from 0 in record order. Names, paths and pins are written as
// LENGTH:BYTES, so that they may hold any character.
constexpr char kSavedHeader[] = "mediaprobe filter graph 1";
constexpr size_t kMaxSavedGraph = 16 * 1024 * 1024;

void PutText(std::string* out, const std::u16string& text) {
  std::string utf8 = Utf16ToUtf8(text);
  *out += std::to_string(utf8.size()) + ":" + utf8;
}

// Reads the records back, token by token.
class SavedGraphReader {
 public:
  explicit SavedGraphReader(std::string text) : text_(std::move(text)) {}

  bool Word(std::string* out) {
    SkipBlanks();
    size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] != ' ' && text_[pos_] != '\n') ++pos_;
    *out = text_.substr(start, pos_ - start);
    return !out->empty();
  }
  bool Number(size_t* out) {
    std::string w;
    if (!Word(&w) || w.size() > 9 || w.find_first_not_of("0123456789") != std::string::npos)
      return false;
    *out = std::stoul(w);
    return true;
  }
  bool Text(std::u16string* out) {
    SkipBlanks();
    size_t colon = text_.find(':', pos_);
    if (colon == std::string::npos || colon == pos_ || colon - pos_ > 9) return false;
    std::string digits = text_.substr(pos_, colon - pos_);
    if (digits.find_first_not_of("0123456789") != std::string::npos) return false;
    size_t len = std::stoul(digits);
    if (len > text_.size() - colon - 1) return false;
    *out = Utf8ToUtf16(std::string_view(text_).substr(colon + 1, len));
    pos_ = colon + 1 + len;
    return true;
  }
  bool EndOfLine() {
    SkipBlanks();
    if (pos_ >= text_.size() || text_[pos_] != '\n') return false;
    ++pos_;
    return true;
  }
  bool Line(std::string* out) {
    size_t end = text_.find('\n', pos_);
    if (end == std::string::npos) return false;
    *out = text_.substr(pos_, end - pos_);
    pos_ = end + 1;
    return true;
  }

 private:
  void SkipBlanks() {
    while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
  }
  std::string text_;
  size_t pos_ = 0;
};

class FilterGraph final : public ComObject<IGraphBuilder, IMediaControl, IPersistStream> {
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
      // A taken name gets the lowest free number, as every filter must be found by its own
      // name. The search for it starts where the last one for this base ended: a graph file
      // of a thousand filters of one name would otherwise take cubic time to load.
      std::u16string unique = base;
      HRESULT result = S_OK;
      int n = 0;
      if (byName_.count(unique)) {
        auto hint = nextNumber_.find(base);
        n = hint == nextNumber_.end() ? 1 : hint->second;
        while (byName_.count(unique = Numbered(base, n))) ++n;
        result = VFW_S_DUPLICATE_NAME;
      }
      HRESULT hr = filter->JoinFilterGraph(static_cast<IGraphBuilder*>(this), unique.c_str());
      if (FAILED(hr)) return hr;
      filters_.push_back({ComPtr<IBaseFilter>(filter), unique});
      byName_.emplace(unique, filter);
      if (n > 0) nextNumber_[base] = n + 1;
      dirty_ = true;
      return result;
    });
  }

  HRESULT RemoveFilter(IBaseFilter* filter) override {
    if (!filter) return E_POINTER;
    auto it = Find(filter);
    if (it == filters_.end()) return VFW_E_NOT_FOUND;
    ComPtr<IBaseFilter> keep = it->filter;
    byName_.erase(it->name);
    // A freed name may be lower than where a search would start.
    nextNumber_.clear();
    filters_.erase(it);
    dirty_ = true;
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
    auto it = byName_.find(name);
    if (it == byName_.end()) return VFW_E_NOT_FOUND;
    it->second->AddRef();
    *out = it->second;
    return S_OK;
  }

  HRESULT ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* mt) override {
    if (!out || !in) return E_POINTER;
    if (!InGraph(out) || !InGraph(in)) return VFW_E_NOT_IN_GRAPH;
    HRESULT hr = out->Connect(in, mt);
    if (SUCCEEDED(hr)) dirty_ = true;
    return hr;
  }

  HRESULT Disconnect(IPin* pin) override {
    if (!pin) return E_POINTER;
    HRESULT hr = pin->Disconnect();
    if (hr == S_OK) dirty_ = true;
    return hr;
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
      hr = source->Init(opened, file);
      if (FAILED(hr)) return hr;
      // The source has taken what it needs; a probe of the same file may go on from here.
      KeepOpenedFile(std::move(opened));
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

  // --- IPersistStream ---

  HRESULT GetClassID(CLSID* clsid) override {
    if (!clsid) return E_POINTER;
    *clsid = CLSID_FilterGraph;
    return S_OK;
  }

  HRESULT IsDirty() override { return dirty_ ? S_OK : S_FALSE; }

  HRESULT Save(IStream* stm, BOOL clearDirty) override {
    if (!stm) return E_POINTER;
    return Guarded([&]() -> HRESULT {
      std::string text;
      HRESULT hr = SavedForm(&text);
      if (FAILED(hr)) return hr;
      ULONG written = 0;
      hr = stm->Write(text.data(), static_cast<ULONG>(text.size()), &written);
      if (FAILED(hr)) return hr;
      if (written != text.size()) return STG_E_WRITEFAULT;
      if (clearDirty) dirty_ = false;
      return S_OK;
    });
  }

  // Replaces the graph's filters by those of a saved graph. A saved form that cannot be read
  // whole answers VFW_E_INVALID_FILE_FORMAT and leaves the graph empty.
  HRESULT Load(IStream* stm) override {
    if (!stm) return E_POINTER;
    return Guarded([&]() -> HRESULT {
      std::string text;
      char buf[64 * 1024];
      ULONG got = 0;
      HRESULT hr;
      while (SUCCEEDED(hr = stm->Read(buf, sizeof buf, &got)) && got > 0) {
        text.append(buf, got);
        if (text.size() > kMaxSavedGraph) return VFW_E_INVALID_FILE_FORMAT;
      }
      if (FAILED(hr)) return hr;
      RemoveAll();
      hr = LoadSavedForm(std::move(text));
      if (FAILED(hr)) RemoveAll();
      dirty_ = false;
      return hr;
    });
  }

 protected:
  void* QueryExtra(REFIID riid) override {
    if (riid == IID_IFilterGraph)
      return static_cast<IFilterGraph*>(static_cast<IGraphBuilder*>(this));
    if (riid == IID_IPersist) return static_cast<IPersist*>(static_cast<IPersistStream*>(this));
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
  bool InGraph(IPin* pin) {
    ComPtr<IBaseFilter> owner = OwnerOf(pin);
    return owner && Find(owner.Get()) != filters_.end();
  }

  // Adds the decoder for a stream pin of our file source and connects the pin to it.
  HRESULT AddDecoder(IPin* streamPin, ComPtr<DecoderFilter>* out, LPCOLESTR name = nullptr) {
    Pin* pin = OurPin(streamPin);
    auto* source = pin ? dynamic_cast<SourceFilter*>(pin->Owner()) : nullptr;
    const AVCodecParameters* params = source ? source->StreamParameters(pin) : nullptr;
    if (!params) return VFW_E_CANNOT_RENDER;
    ComPtr<DecoderFilter> decoder;
    HRESULT hr = DecoderFilter::Create(*params, *pin->Types().front(), &decoder);
    if (FAILED(hr)) return hr;
    hr = AddFilter(decoder.Get(), name);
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

  void RemoveAll() {
    while (!filters_.empty()) RemoveFilter(filters_.back().filter.Get());
  }

  size_t IndexOf(IBaseFilter* filter) {
    return static_cast<size_t>(Find(filter) - filters_.begin());
  }

  HRESULT SavedForm(std::string* out) {
    std::string& text = *out;
    text = std::string(kSavedHeader) + "\n";
    for (const Entry& e : filters_) {
      CLSID clsid{};
      HRESULT hr = e.filter->GetClassID(&clsid);
      if (FAILED(hr)) return hr;
      text += "filter " + GuidToString(clsid) + " ";
      PutText(&text, e.name);
      auto* base = dynamic_cast<FilterBase*>(e.filter.Get());
      if (auto* source = dynamic_cast<SourceFilter*>(base)) {
        text += " source ";
        PutText(&text, source->Path());
      } else if (auto* decoder = dynamic_cast<DecoderFilter*>(base)) {
        // A decoder is made again from the stream it decodes.
        ComPtr<IPin> up;
        if (FAILED(decoder->Input()->ConnectedTo(up.ReleaseAndGetAddressOf())))
          return VFW_E_NOT_CONNECTED;
        Pin* streamPin = OurPin(up.Get());
        if (!streamPin) return VFW_E_NOT_CONNECTED;
        if (Find(streamPin->Owner()) == filters_.end()) return VFW_E_NOT_IN_GRAPH;
        text += " decoder " + std::to_string(IndexOf(streamPin->Owner())) + " ";
        PutText(&text, streamPin->Name());
      } else {
        text += " -";
      }
      text += "\n";
    }
    for (const Entry& e : filters_) {
      ComPtr<IEnumPins> pins;
      if (FAILED(e.filter->EnumPins(pins.ReleaseAndGetAddressOf()))) continue;
      IPin* raw = nullptr;
      while (pins->Next(1, &raw, nullptr) == S_OK) {
        ComPtr<IPin> pin = AdoptRef(raw);
        PIN_DIRECTION dir{};
        ComPtr<IPin> other;
        if (FAILED(pin->QueryDirection(&dir)) || dir != PINDIR_OUTPUT ||
            FAILED(pin->ConnectedTo(other.ReleaseAndGetAddressOf())))
          continue;
        ComPtr<IBaseFilter> downstream = OwnerOf(other.Get());
        if (!downstream || Find(downstream.Get()) == filters_.end()) continue;
        LPOLESTR outId = nullptr, inId = nullptr;
        if (SUCCEEDED(pin->QueryId(&outId)) && SUCCEEDED(other->QueryId(&inId))) {
          text += "connect " + std::to_string(IndexOf(e.filter.Get())) + " ";
          PutText(&text, outId);
          text += " " + std::to_string(IndexOf(downstream.Get())) + " ";
          PutText(&text, inId);
          text += "\n";
        }
        CoTaskMemFree(outId);
        CoTaskMemFree(inId);
      }
    }
    text += "end\n";
    return S_OK;
  }

  HRESULT LoadSavedForm(std::string text) {
    SavedGraphReader r(std::move(text));
    std::string line, word;
    if (!r.Line(&line) || line != kSavedHeader) return VFW_E_INVALID_FILE_FORMAT;
    std::vector<ComPtr<IBaseFilter>> made;
    while (r.Word(&word)) {
      if (word == "end") return r.EndOfLine() ? S_OK : VFW_E_INVALID_FILE_FORMAT;
      if (word == "filter") {
        std::string clsidText, kind;
        std::u16string name;
        std::optional<GUID> clsid;
        if (!r.Word(&clsidText) || !(clsid = GuidFromString(clsidText)) || !r.Text(&name) ||
            !r.Word(&kind))
          return VFW_E_INVALID_FILE_FORMAT;
        ComPtr<IBaseFilter> filter;
        if (kind == "source") {
          std::u16string path;
          if (!r.Text(&path) || !r.EndOfLine()) return VFW_E_INVALID_FILE_FORMAT;
          // The file source answers "not found" for what is no regular file, as the probe
          // does; a graph file that names a FIFO, a device or a folder is told apart here.
          struct stat st {};
          if (::stat(Utf16ToUtf8(path).c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            return HRESULT_OPEN_FAILED;
          HRESULT hr = AddSourceFilter(path.c_str(), name.c_str(), filter.ReleaseAndGetAddressOf());
          if (FAILED(hr)) return hr;
        } else if (kind == "decoder") {
          size_t from = 0;
          std::u16string pinName;
          if (!r.Number(&from) || !r.Text(&pinName) || !r.EndOfLine() || from >= made.size())
            return VFW_E_INVALID_FILE_FORMAT;
          ComPtr<IPin> streamPin;
          if (FAILED(made[from]->FindPin(pinName.c_str(), streamPin.ReleaseAndGetAddressOf())))
            return VFW_E_INVALID_FILE_FORMAT;
          ComPtr<DecoderFilter> decoder;
          HRESULT hr = AddDecoder(streamPin.Get(), &decoder, name.c_str());
          if (FAILED(hr)) return hr;
          filter = decoder;
        } else if (kind == "-") {
          if (!r.EndOfLine()) return VFW_E_INVALID_FILE_FORMAT;
          HRESULT hr = CoCreateInstance(*clsid, nullptr, CLSCTX_INPROC, IID_IBaseFilter,
                                        reinterpret_cast<void**>(filter.ReleaseAndGetAddressOf()));
          if (FAILED(hr)) return hr;
          hr = AddFilter(filter.Get(), name.c_str());
          if (FAILED(hr)) return hr;
        } else {
          return VFW_E_INVALID_FILE_FORMAT;
        }
        made.push_back(filter);
      } else if (word == "connect") {
        size_t from = 0, to = 0;
        std::u16string outId, inId;
        if (!r.Number(&from) || !r.Text(&outId) || !r.Number(&to) || !r.Text(&inId) ||
            !r.EndOfLine() || from >= made.size() || to >= made.size())
          return VFW_E_INVALID_FILE_FORMAT;
        ComPtr<IPin> out, in;
        if (FAILED(made[from]->FindPin(outId.c_str(), out.ReleaseAndGetAddressOf())) ||
            FAILED(made[to]->FindPin(inId.c_str(), in.ReleaseAndGetAddressOf())))
          return VFW_E_INVALID_FILE_FORMAT;
        // A decoder made from its stream is already connected to it.
        ComPtr<IPin> current;
        if (SUCCEEDED(out->ConnectedTo(current.ReleaseAndGetAddressOf())) && current == in)
          continue;
        HRESULT hr = ConnectDirect(out.Get(), in.Get(), nullptr);
        if (FAILED(hr)) return hr;
      } else {
        return VFW_E_INVALID_FILE_FORMAT;
      }
    }
    return VFW_E_INVALID_FILE_FORMAT;  // no end record
  }

  std::vector<Entry> filters_;
  std::unordered_map<std::u16string, IBaseFilter*> byName_;  // borrowed from filters_
  // Per base name, the number where the search for a free one starts: every lower number is
  // taken while no filter has left the graph.
  std::unordered_map<std::u16string, int> nextNumber_;
  OAFilterState state_ = State_Stopped;
  bool dirty_ = false;
};

}  // namespace

HRESULT CreateFilterGraph(REFIID riid, void** ppv) {
  return CreateComInstance<FilterGraph>(riid, ppv);
}

}  // namespace mp::ffmpeg
