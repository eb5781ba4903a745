/*
 * Implements the shared part of filters and their pins: connecting, describing and enumerating
 * them. A filter owns its pins and lends them its reference count, so a reference to a pin keeps
 * the whole filter alive. An output pin's Connect offers its types in turn to the other pin's
 * ReceiveConnection, and each side then stores its own copy of the agreed type and a counted
 * reference to its peer. Connected filters therefore hold each other until Disconnect has been
 * called on both pins. The enumerators work on lists built when they are requested.
 */
#include "platform/dshow/filter_base.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/com/enumerator.h"
#include "platform/com/guarded.h"

namespace mp {

// Puts the code in the first field of the fixed media subtype pattern: 0x32595559 gives
// {32595559-0000-0010-8000-00AA00389B71}, which is YUY2.
GUID SubtypeFromCode(uint32_t code) {
  return GUID{code, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

// Writes *out only on success; the caller then owns both the record and its format block.
bool CopyOut(const OwnedMediaType& in, AM_MEDIA_TYPE** out) {
  auto* mt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (!mt) return false;
  if (FAILED(CopyMediaType(mt, in.get()))) {
    CoTaskMemFree(mt);
    return false;
  }
  *out = mt;
  return true;
}

namespace {

// Copies a name into a fixed wide buffer, cut to fit with its terminator.
template <size_t N>
void CopyName(const std::u16string& name, char16_t (&buf)[N]) {
  // With N = 128, a name of 200 units keeps its first 127 and the terminator.
  size_t n = std::min(name.size(), N - 1);
  std::copy_n(name.data(), n, buf);
  buf[n] = u'\0';
}

// A partial type (GUID_NULL fields match anything) against a full one.
bool MatchesPartial(const AM_MEDIA_TYPE& full, const AM_MEDIA_TYPE& partial) {
  if (partial.majortype != GUID_NULL && partial.majortype != full.majortype) return false;
  if (partial.subtype != GUID_NULL && partial.subtype != full.subtype) return false;
  // Without a format type the partial type's format block is not looked at, so a type that names
  // only the major type matches whatever the subtype and format.
  if (partial.formattype == GUID_NULL) return true;
  if (partial.formattype != full.formattype || partial.cbFormat != full.cbFormat) return false;
  // Empty blocks are equal before either pointer is examined; otherwise both must be present, as
  // memcmp may not be given null.
  return partial.cbFormat == 0 ||
         (partial.pbFormat && full.pbFormat &&
          std::memcmp(partial.pbFormat, full.pbFormat, partial.cbFormat) == 0);
}

// Leaves the format block out, so an input pin listing a 640-wide video type also accepts a
// 720-wide one with the same three GUIDs.
bool SameType(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b) {
  return a.majortype == b.majortype && a.subtype == b.subtype && a.formattype == b.formattype;
}

}  // namespace

// --- Pin ---

Pin::Pin(FilterBase* owner, PIN_DIRECTION dir, std::u16string name)
    : owner_(owner), dir_(dir), name_(std::move(name)) {}

Pin::~Pin() = default;

HRESULT Pin::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // IUnknown answers the pin, not the filter: the two share a count but are separate COM objects.
  // IID_KitPin answers the Pin itself, which OurPin uses to recognise the kit's own pins.
  if (riid == IID_IUnknown || riid == IID_IPin)
    *ppv = static_cast<IPin*>(this);
  else if (riid == IID_KitPin)
    *ppv = this;
  else
    return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

ULONG Pin::AddRef() {
  // The pin keeps no count of its own; it lives as long as the filter that owns it.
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
  // The order of types_ is the order of preference: the first type that fits mt and that the
  // receiver takes wins. A null mt rules nothing out.
  for (const OwnedMediaType& type : types_) {
    if (mt && !MatchesPartial(*type, *mt)) continue;
    if (FAILED(receiver->ReceiveConnection(this, type.get()))) continue;
    OwnedMediaType copy;
    if (FAILED(CopyMediaType(copy.get(), type.get()))) {
      // The receiver has already stored the connection, so it is undone there; otherwise it would
      // stay connected to a pin that reports failure.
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
  // The copy is made before any member changes, so running out of memory leaves the pin
  // unconnected.
  if (FAILED(CopyMediaType(copy.get(), mt))) return E_OUTOFMEMORY;
  connection_ = std::move(copy);
  connected_ = connector;
  return S_OK;
}

HRESULT Pin::Disconnect() {
  if (!connected_) return S_FALSE;
  // Keeps the peer until the function returns. Dropping it may destroy the peer's filter, and
  // through that filter's own reference this one too, so no member may be touched afterwards.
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
  // The caller receives a counted reference to the filter and must release it.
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

// The pointers are borrowed from types_ and hold only while that list is unchanged; EnumMediaTypes
// copies what they point to straight away.
std::vector<const AM_MEDIA_TYPE*> Pin::Types() const {
  std::vector<const AM_MEDIA_TYPE*> out;
  for (const OwnedMediaType& t : types_) out.push_back(t.get());
  return out;
}

bool Pin::Accepts(const AM_MEDIA_TYPE& mt) const {
  return std::any_of(types_.begin(), types_.end(),
                     [&](const OwnedMediaType& t) { return SameType(*t, mt); });
}

// Gives null for a null pin or one that does not answer IID_KitPin. The result is not counted, so
// the caller must not release it.
Pin* OurPin(IPin* pin) {
  void* p = nullptr;
  if (!pin || FAILED(pin->QueryInterface(IID_KitPin, &p))) return nullptr;
  auto* ours = static_cast<Pin*>(p);
  ours->Release();  // the caller's reference keeps it alive
  return ours;
}

// --- FilterBase ---

FilterBase::FilterBase(const CLSID& clsid, std::u16string name)
    : clsid_(clsid), name_(std::move(name)) {}

FilterBase::~FilterBase() = default;

void* FilterBase::QueryExtra(REFIID riid) {
  // Both are bases in the single chain under IBaseFilter, so one pointer serves them.
  // ComObject::QueryInterface adds the reference.
  if (riid == IID_IMediaFilter || riid == IID_IPersist) return static_cast<IBaseFilter*>(this);
  return nullptr;
}

Pin* FilterBase::AddPin(std::unique_ptr<Pin> pin) {
  pins_.push_back(std::move(pin));
  // The pointer is borrowed and survives later additions, since growing the list moves the owners
  // and not the pins.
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

// The timeout is ignored: the state methods here change state at once, so there is nothing to wait
// for.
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
    // Each entry adds a reference to its pin and so to this filter, which stays alive as long as
    // the list does.
    for (const auto& p : pins_) pins.emplace_back(p.get());
    *out = MakePinEnumerator(std::move(pins)).Detach();
    return S_OK;
  });
}

HRESULT FilterBase::FindPin(LPCOLESTR id, IPin** out) {
  if (!id || !out) return E_POINTER;
  *out = nullptr;
  for (const auto& p : pins_) {
    // An exact, case-sensitive match on the name that QueryId hands out; with duplicate names the
    // first pin added wins.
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
    // Stored without AddRef, so the graph must call this again with null before it goes away.
    graph_ = graph;
    // Leaving the graph, or joining without a name, keeps the current name.
    if (graph && name) name_ = name;
    return S_OK;
  });
}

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
  // Each type is copied deeply, so the list does not depend on the pin. There is no HRESULT to
  // return here, so a failed copy is thrown as std::bad_alloc.
  for (size_t i = 0; i < types.size(); ++i)
    if (FAILED(CopyMediaType(items[i].get(), types[i]))) throw std::bad_alloc();
  return MakeCom<E>(std::make_shared<const E::Items>(std::move(items)), 0);
}

}  // namespace mp
