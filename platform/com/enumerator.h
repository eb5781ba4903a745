// ListEnumerator: the IEnumXxx objects (IEnumMoniker, IEnumFilters, IEnumPins, ...) over a list
// taken when the enumerator was made; clones share the list and keep their own place. An
// enumerator is used by one thread at a time.
#pragma once

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/com/guarded.h"
#include "platform/com/unknown.h"

// Hands a counted reference to an enumerator's caller; other item kinds provide their own
// CopyOut (found by argument-dependent lookup), answering false when out of memory.
template <class T>
bool CopyOut(const ComPtr<T>& in, T** out) {
  return SUCCEEDED(in.CopyTo(out));
}

template <class Interface, class Out, class Item>
class ListEnumerator final : public ComObject<Interface> {
 public:
  using Items = std::vector<Item>;
  ListEnumerator(std::shared_ptr<const Items> items, size_t pos)
      : items_(std::move(items)), pos_(pos) {}

  // Up to celt items; S_FALSE when fewer were left. fetched may be null only for celt 1.
  HRESULT Next(ULONG celt, Out** out, ULONG* fetched) override {
    if (!out || (celt > 1 && !fetched)) return E_POINTER;
    ULONG n = 0;
    while (n < celt && pos_ < items_->size()) {
      if (!CopyOut((*items_)[pos_], &out[n])) {
        if (fetched) *fetched = n;
        return E_OUTOFMEMORY;
      }
      ++n;
      ++pos_;
    }
    if (fetched) *fetched = n;
    return n == celt ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG celt) override {
    size_t left = items_->size() - pos_;
    pos_ += std::min<size_t>(celt, left);
    return celt <= left ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    pos_ = 0;
    return S_OK;
  }
  HRESULT Clone(Interface** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return mp::Guarded([&] {
      *out = MakeCom<ListEnumerator>(items_, pos_).Detach();
      return S_OK;
    });
  }

 private:
  std::shared_ptr<const Items> items_;
  size_t pos_;
};
