// TQXFilterList holds the filters of a filter graph and TQXPinList the pins of a filter, as
// ordered lists of counted references, so that an application can walk a graph it built. Each
// holds its source (the graph, the filter) as a counted reference too. One thread at a time, the
// graph's.
#pragma once

#include "platform/dshow/dshow.h"
#include "platform/export.h"
#include "platform/vcl/intf_list.h"

class MP_API TQXFilterList : public TInterfaceList {
 public:
  // Keeps the graph and lists its filters.
  explicit TQXFilterList(IFilterGraph* graph);
  // Appends the graph's filters, without clearing first: a second Update lists them twice.
  // Without a graph the list is left as it is.
  void Update();
  // Clears the list, keeps the new graph (releasing the old one) and lists its filters.
  void Assign(IFilterGraph* graph);

  // The entry as an IBaseFilter: null for an empty entry, EIntfCastError for an entry that is
  // no filter, EListError outside the list.
  ComPtr<IBaseFilter> GetFilter(int index) const;
  void PutFilter(int index, IBaseFilter* filter);
  ComPtr<IBaseFilter> First() const { return GetFilter(0); }
  ComPtr<IBaseFilter> Last() const { return GetFilter(Count() - 1); }
  int IndexOf(IBaseFilter* filter) const;
  int Add(IBaseFilter* filter);
  void Insert(int index, IBaseFilter* filter);
  int Remove(IBaseFilter* filter);
  // Fills info from the filter's QueryFilterInfo, releasing the graph reference info already
  // held (so info must start zeroed); an empty entry leaves info as it was. The caller releases
  // info.pGraph.
  void GetFilterInfo(int index, FILTER_INFO& info) const;

  IFilterGraph* Graph() const { return graph_.Get(); }

 private:
  ComPtr<IFilterGraph> graph_;
};

class MP_API TQXPinList : public TInterfaceList {
 public:
  // Keeps the filter and lists its pins.
  explicit TQXPinList(IBaseFilter* filter);
  // Clears the list, then lists the filter's pins (when a filter is set).
  void Update();
  // Keeps the new filter (releasing the old one) and, when it is set, lists its pins.
  void Assign(IBaseFilter* filter);

  ComPtr<IPin> GetPin(int index) const;
  void PutPin(int index, IPin* pin);
  ComPtr<IPin> First() const { return GetPin(0); }
  ComPtr<IPin> Last() const { return GetPin(Count() - 1); }
  int IndexOf(IPin* pin) const;
  int Add(IPin* pin);
  void Insert(int index, IPin* pin);
  int Remove(IPin* pin);
  // As GetFilterInfo, with QueryPinInfo; the reference released first is info.pFilter.
  void GetPinInfo(int index, PIN_INFO& info) const;
  // Whether the pin at index is connected to another; false for an empty entry.
  bool GetConnected(int index) const;

  IBaseFilter* Filter() const { return filter_.Get(); }

 private:
  ComPtr<IBaseFilter> filter_;
};
