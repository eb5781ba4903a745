// TInterfaceList: an ordered, index-addressed list of counted interface references. Every entry
// holds one reference, released when the entry is replaced, removed or cleared, and all of them
// when the list is destroyed. Entries may be empty. One thread at a time.
#pragma once

#include <vector>

#include "platform/com/unknown.h"
#include "platform/export.h"
#include "platform/vcl/exceptions.h"

class MP_API TInterfaceList {
 public:
  virtual ~TInterfaceList() = default;

  int Count() const { return static_cast<int>(items_.size()); }
  // The entry at index; EListError outside 0 .. Count()-1.
  IUnknown* Get(int index) const {
    Check(index);
    return items_[static_cast<size_t>(index)].Get();
  }
  void Put(int index, IUnknown* item) {
    Check(index);
    items_[static_cast<size_t>(index)] = item;
  }
  int Add(IUnknown* item) {
    items_.emplace_back(item);
    return Count() - 1;
  }
  // Inserts before index; index Count() appends.
  void Insert(int index, IUnknown* item) {
    if (index < 0 || index > Count()) RaiseListIndexError(index);
    items_.insert(items_.begin() + index, ComPtr<IUnknown>(item));
  }
  // The first entry holding the same reference, or -1.
  int IndexOf(IUnknown* item) const {
    for (size_t i = 0; i < items_.size(); ++i)
      if (items_[i].Get() == item) return static_cast<int>(i);
    return -1;
  }
  // Removes the first entry holding the same reference; its index, or -1.
  int Remove(IUnknown* item) {
    int i = IndexOf(item);
    if (i >= 0) Delete(i);
    return i;
  }
  void Delete(int index) {
    Check(index);
    items_.erase(items_.begin() + index);
  }
  void Clear() { items_.clear(); }

 private:
  void Check(int index) const {
    if (index < 0 || index >= Count()) RaiseListIndexError(index);
  }
  std::vector<ComPtr<IUnknown>> items_;
};
