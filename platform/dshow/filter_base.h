// The framework's own filter and pin base, which every back end's filters derive from: a filter
// with its class, name, graph, state and pins; a pin that lives inside its filter and counts its
// references on it, so holding a pin keeps its filter alive; a connection holds the pin at its
// other end. With them the owned media type record, the enumerators over filters, pins and
// media types, and the four-character codes. Reference counts are atomic; everything else is
// used by one thread at a time, the thread that builds the graph.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/dshow/dshow.h"

namespace mp {

// A four-character code as containers store it, first character in the lowest byte.
constexpr uint32_t Fourcc(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

// Owns one media type record's format block and object reference.
class OwnedMediaType {
 public:
  OwnedMediaType() = default;
  OwnedMediaType(OwnedMediaType&& o) noexcept : mt_(std::exchange(o.mt_, AM_MEDIA_TYPE{})) {}
  OwnedMediaType& operator=(OwnedMediaType&& o) noexcept {
    if (this != &o) {
      FreeMediaType(mt_);
      mt_ = std::exchange(o.mt_, AM_MEDIA_TYPE{});
    }
    return *this;
  }
  OwnedMediaType(const OwnedMediaType&) = delete;
  OwnedMediaType& operator=(const OwnedMediaType&) = delete;
  ~OwnedMediaType() { FreeMediaType(mt_); }

  AM_MEDIA_TYPE* get() { return &mt_; }
  const AM_MEDIA_TYPE* get() const { return &mt_; }
  const AM_MEDIA_TYPE& operator*() const { return mt_; }
  const AM_MEDIA_TYPE* operator->() const { return &mt_; }

 private:
  AM_MEDIA_TYPE mt_{};
};

// Hands a copy to an enumerator's caller, in task-allocator memory that the caller frees
// (DeleteMediaType); false when out of memory.
bool CopyOut(const OwnedMediaType& in, AM_MEDIA_TYPE** out);

// The subtype made from a four-character code or a wave format tag:
// {code-0000-0010-8000-00AA00389B71}.
GUID SubtypeFromCode(uint32_t code);

// Our own pins answer this interface with themselves, so that the graph can tell them from
// pins of other filters.
inline constexpr GUID IID_KitPin = MakeGuid("{6B1E2C3A-4F0D-4E8B-9A51-2C7D3E9F8A10}");

class FilterBase;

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
  FILTER_STATE State() const { return state_; }
  void SetName(std::u16string name) { name_ = std::move(name); }

 private:
  CLSID clsid_;
  std::u16string name_;
  IFilterGraph* graph_ = nullptr;  // not counted: the graph holds its filters, not the reverse
  FILTER_STATE state_ = State_Stopped;
  std::vector<std::unique_ptr<Pin>> pins_;
};

// Enumerators over a fixed list taken when they are made.
ComPtr<IEnumFilters> MakeFilterEnumerator(std::vector<ComPtr<IBaseFilter>> filters);
ComPtr<IEnumPins> MakePinEnumerator(std::vector<ComPtr<IPin>> pins);
ComPtr<IEnumMediaTypes> MakeMediaTypeEnumerator(const std::vector<const AM_MEDIA_TYPE*>& types);

}  // namespace mp
