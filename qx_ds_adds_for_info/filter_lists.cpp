/*
 * Fills interface lists from the enumerators of a filter graph or a filter and reads entries back
 * with their type. Both lists keep their source, so Update can enumerate it again, and Assign
 * swaps the source before refilling. The typed methods pass on to TInterfaceList, which stores the
 * entries; reading goes the other way through Cast, which asks the entry for the wanted interface.
 */
#include "qx_ds_adds_for_info/filter_lists.h"

namespace {

// The entry as interface I, as a checked interface cast does it.
template <class I>
ComPtr<I> Cast(IUnknown* entry) {
  // An empty entry comes back as null, so that the exception is left for entries that exist but
  // lack the interface.
  if (!entry) return nullptr;
  ComPtr<I> out;
  if (FAILED(entry->QueryInterface(IidOf<I>(),
                                   reinterpret_cast<void**>(out.ReleaseAndGetAddressOf()))) ||
      !out)
    throw EIntfCastError("Interface not supported");
  return out;
}

}  // namespace

// ---- TQXFilterList ----

TQXFilterList::TQXFilterList(IFilterGraph* graph) : graph_(graph) {
  Update();
}

void TQXFilterList::Update() {
  ComPtr<IFilterGraph> graph = graph_;
  if (!graph) return;
  ComPtr<IEnumFilters> filters;
  if (FAILED(graph->EnumFilters(filters.ReleaseAndGetAddressOf())) || !filters) return;
  IBaseFilter* raw = nullptr;
  // Next returns S_FALSE at the end, which SUCCEEDED would accept, hence the exact test. A failure
  // midway also ends the loop and keeps the entries added so far.
  while (filters->Next(1, &raw, nullptr) == S_OK) {
    // Next hands over a counted reference; adopting it releases it at the end of each turn.
    ComPtr<IBaseFilter> filter = AdoptRef(raw);
    Add(filter.Get());
  }
}

void TQXFilterList::Assign(IFilterGraph* graph) {
  // Taken before Clear and the assignment, since the references dropped there may be the last that
  // keep the graph alive.
  ComPtr<IFilterGraph> hold(graph);
  Clear();
  graph_ = hold;
  Update();
}

ComPtr<IBaseFilter> TQXFilterList::GetFilter(int index) const {
  return Cast<IBaseFilter>(Get(index));
}

void TQXFilterList::PutFilter(int index, IBaseFilter* filter) {
  ComPtr<IBaseFilter> hold(filter);
  Put(index, filter);
}

int TQXFilterList::IndexOf(IBaseFilter* filter) const {
  return TInterfaceList::IndexOf(filter);
}

int TQXFilterList::Add(IBaseFilter* filter) {
  ComPtr<IBaseFilter> hold(filter);
  return TInterfaceList::Add(filter);
}

void TQXFilterList::Insert(int index, IBaseFilter* filter) {
  ComPtr<IBaseFilter> hold(filter);
  TInterfaceList::Insert(index, filter);
}

int TQXFilterList::Remove(IBaseFilter* filter) {
  ComPtr<IBaseFilter> hold(filter);
  return TInterfaceList::Remove(filter);
}

void TQXFilterList::GetFilterInfo(int index, FILTER_INFO& info) const {
  ComPtr<IBaseFilter> filter = GetFilter(index);
  if (!filter) return;
  // The pointer is cleared after its release, so that a query that fails without writing leaves no
  // dangling one.
  if (info.pGraph) {
    info.pGraph->Release();
    info.pGraph = nullptr;
  }
  filter->QueryFilterInfo(&info);
}

// ---- TQXPinList ----

TQXPinList::TQXPinList(IBaseFilter* filter) : filter_(filter) {
  Update();
}

void TQXPinList::Update() {
  Clear();
  ComPtr<IBaseFilter> filter = filter_;
  if (!filter) return;
  ComPtr<IEnumPins> pins;
  if (FAILED(filter->EnumPins(pins.ReleaseAndGetAddressOf())) || !pins) return;
  IPin* raw = nullptr;
  while (pins->Next(1, &raw, nullptr) == S_OK) {
    ComPtr<IPin> pin = AdoptRef(raw);
    Add(pin.Get());
  }
}

void TQXPinList::Assign(IBaseFilter* filter) {
  ComPtr<IBaseFilter> hold(filter);
  // The old pins go while filter_ still holds their filter.
  Clear();
  filter_ = hold;
  if (filter_) Update();
}

ComPtr<IPin> TQXPinList::GetPin(int index) const {
  return Cast<IPin>(Get(index));
}

void TQXPinList::PutPin(int index, IPin* pin) {
  ComPtr<IPin> hold(pin);
  Put(index, pin);
}

int TQXPinList::IndexOf(IPin* pin) const {
  return TInterfaceList::IndexOf(pin);
}

int TQXPinList::Add(IPin* pin) {
  ComPtr<IPin> hold(pin);
  return TInterfaceList::Add(pin);
}

void TQXPinList::Insert(int index, IPin* pin) {
  ComPtr<IPin> hold(pin);
  TInterfaceList::Insert(index, pin);
}

int TQXPinList::Remove(IPin* pin) {
  ComPtr<IPin> hold(pin);
  return TInterfaceList::Remove(pin);
}

void TQXPinList::GetPinInfo(int index, PIN_INFO& info) const {
  ComPtr<IPin> pin = GetPin(index);
  if (!pin) return;
  if (info.pFilter) {
    info.pFilter->Release();
    info.pFilter = nullptr;
  }
  pin->QueryPinInfo(&info);
}

bool TQXPinList::GetConnected(int index) const {
  ComPtr<IPin> pin = GetPin(index);
  if (!pin) return false;
  ComPtr<IPin> other;
  // An unconnected pin answers with a failure code, so both success and a returned peer are
  // required.
  return SUCCEEDED(pin->ConnectedTo(other.ReleaseAndGetAddressOf())) && other;
}
