// TObjectList<T>: an ordered list that owns its elements. Emptying or destroying the list
// destroys them; an element handed out by Items is borrowed until the list changes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/vcl/exceptions.h"

template <class T>
class TObjectList {
 public:
  // Appends, taking ownership; returns the new element's index.
  int Add(T* item) {
    items_.emplace_back(item);
    return Count() - 1;
  }
  // The element at index; EListError for an index of Count() or more.
  T* Items(uint32_t index) const {
    if (index >= items_.size()) RaiseListIndexError(index);
    return items_[index].get();
  }
  int Count() const { return static_cast<int>(items_.size()); }
  void Clear() { items_.clear(); }

 private:
  std::vector<std::unique_ptr<T>> items_;
};
