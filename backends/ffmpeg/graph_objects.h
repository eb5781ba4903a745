// The objects of the FFmpeg filter graph: pins, filters (the file source, one decoder per
// stream, the video, audio and text renderers) and the enumerators over filters, pins and media
// types. A pin lives inside its filter and counts its references on it, so holding a pin keeps
// its filter alive. A connection holds the pin at its other end; the graph breaks connections
// when a filter leaves it. Reference counts are atomic; everything else is used by one thread at
// a time, the thread that builds the graph.
#pragma once

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "backends/ffmpeg/av_file.h"
#include "backends/ffmpeg/media_type_map.h"
#include "platform/com/guarded.h"
#include "platform/dshow/dshow.h"

namespace mp::ffmpeg {

class FilterBase;

// Our own pins answer this interface with themselves, so that the graph can tell them from
// pins of other filters.
inline constexpr GUID IID_FfmpegPin = MakeGuid("{6B1E2C3A-4F0D-4E8B-9A51-2C7D3E9F8A10}");

// Classes of the filters (GetClassID); the renderers can also be made through the class table.
inline constexpr GUID CLSID_FfmpegFileSource = MakeGuid("{6B1E2C3B-4F0D-4E8B-9A51-2C7D3E9F8A10}");
inline constexpr GUID CLSID_FfmpegDecoder = MakeGuid("{6B1E2C3C-4F0D-4E8B-9A51-2C7D3E9F8A10}");
inline constexpr GUID CLSID_FfmpegVideoRenderer =
    MakeGuid("{6B1E2C3D-4F0D-4E8B-9A51-2C7D3E9F8A10}");
inline constexpr GUID CLSID_FfmpegAudioRenderer =
    MakeGuid("{6B1E2C3E-4F0D-4E8B-9A51-2C7D3E9F8A10}");
inline constexpr GUID CLSID_FfmpegTextRenderer = MakeGuid("{6B1E2C3F-4F0D-4E8B-9A51-2C7D3E9F8A10}");

struct CodecParametersFreer {
  void operator()(AVCodecParameters* p) const { avcodec_parameters_free(&p); }
};
using CodecParametersPtr = std::unique_ptr<AVCodecParameters, CodecParametersFreer>;

// One pin of one of our filters.
class Pin : public IPin {
 public:
  Pin(FilterBase* owner, PIN_DIRECTION dir, std::u16string name);
  virtual ~Pin();
  Pin(const Pin&) = delete;
  Pin& operator=(const Pin&) = delete;

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT Connect(IPin* receiver, const AM_MEDIA_TYPE* mt) override;
  HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) override;
  HRESULT Disconnect() override;
  HRESULT ConnectedTo(IPin** out) override;
  HRESULT ConnectionMediaType(AM_MEDIA_TYPE* mt) override;
  HRESULT QueryPinInfo(PIN_INFO* info) override;
  HRESULT QueryDirection(PIN_DIRECTION* dir) override;
  HRESULT QueryId(LPOLESTR* id) override;
  HRESULT EnumMediaTypes(IEnumMediaTypes** out) override;

  // The types this pin offers (an output pin) or prefers (an input pin), best first.
  std::vector<const AM_MEDIA_TYPE*> Types() const;
  void AddType(OwnedMediaType type) { types_.push_back(std::move(type)); }
  // Whether an input pin takes a connection of type mt.
  virtual bool Accepts(const AM_MEDIA_TYPE& mt) const;

  FilterBase* Owner() const { return owner_; }
  const std::u16string& Name() const { return name_; }
  bool IsConnected() const { return static_cast<bool>(connected_); }

 private:
  FilterBase* owner_;
  PIN_DIRECTION dir_;
  std::u16string name_;
  std::vector<OwnedMediaType> types_;
  ComPtr<IPin> connected_;
  OwnedMediaType connection_;
};

// Our pin behind an IPin, or null for a pin of another filter. The caller keeps its reference.
Pin* OurPin(IPin* pin);

// What the filters share: name, graph, state and pins.
class FilterBase : public ComObject<IBaseFilter> {
 public:
  HRESULT GetClassID(CLSID* clsid) override;
  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT Run(REFERENCE_TIME start) override;
  HRESULT GetState(DWORD timeoutMs, FILTER_STATE* state) override;
  HRESULT EnumPins(IEnumPins** out) override;
  HRESULT FindPin(LPCOLESTR id, IPin** out) override;
  HRESULT QueryFilterInfo(FILTER_INFO* info) override;
  HRESULT JoinFilterGraph(IFilterGraph* graph, LPCOLESTR name) override;

  const std::vector<std::unique_ptr<Pin>>& Pins() const { return pins_; }

 protected:
  FilterBase(const CLSID& clsid, std::u16string name);
  ~FilterBase() override;
  void* QueryExtra(REFIID riid) override;
  Pin* AddPin(std::unique_ptr<Pin> pin);

 private:
  CLSID clsid_;
  std::u16string name_;
  IFilterGraph* graph_ = nullptr;  // not counted: the graph holds its filters, not the reverse
  FILTER_STATE state_ = State_Stopped;
  std::vector<std::unique_ptr<Pin>> pins_;
};

// The file source: one output pin per media stream of the file, each offering the stream's media
// type and keeping the stream's codec parameters for the decoder behind it.
class SourceFilter final : public FilterBase {
 public:
  // Builds the pins from an opened file, read from path. S_OK or E_OUTOFMEMORY.
  HRESULT Init(const OpenedFile& file, std::u16string path);
  // The file that the filter reads.
  const std::u16string& Path() const { return path_; }
  // The codec parameters of the stream behind one of this filter's pins, or null.
  const AVCodecParameters* StreamParameters(const Pin* pin) const;

  SourceFilter();

 private:
  std::vector<CodecParametersPtr> params_;  // by pin index
  std::u16string path_;
};

// A decoder for one stream: its input takes the stream's media type, its output offers the
// decoded type (uncompressed frames, PCM samples or text). Holds the opened codec.
class DecoderFilter final : public FilterBase {
 public:
  // Finds and opens the decoder for the stream with its parameters. VFW_E_UNSUPPORTED_STREAM
  // when FFmpeg has no decoder or it does not open, E_OUTOFMEMORY.
  static HRESULT Create(const AVCodecParameters& params, const AM_MEDIA_TYPE& streamType,
                        ComPtr<DecoderFilter>* out);
  Pin* Input() const { return Pins()[0].get(); }
  Pin* Output() const { return Pins()[1].get(); }

  explicit DecoderFilter(std::u16string name);

 private:
  CodecContextPtr codec_;
};

// Renderers end a stream: one input pin that takes decoded media of their kind.
enum class RendererKind { kVideo, kAudio, kText };
class RendererFilter final : public FilterBase {
 public:
  explicit RendererFilter(RendererKind kind);
  Pin* Input() const { return Pins()[0].get(); }
};
// The renderer for a major type, or null when none renders it.
ComPtr<RendererFilter> MakeRendererFor(const GUID& majortype);

// Enumerators over a fixed list taken when they are made.
ComPtr<IEnumFilters> MakeFilterEnumerator(std::vector<ComPtr<IBaseFilter>> filters);
ComPtr<IEnumPins> MakePinEnumerator(std::vector<ComPtr<IPin>> pins);
ComPtr<IEnumMediaTypes> MakeMediaTypeEnumerator(const std::vector<const AM_MEDIA_TYPE*>& types);

}  // namespace mp::ffmpeg
