// IUnknown, the counted reference of every framework object, ComPtr<T> that holds one, and
// ComObject<...>, the base that back ends derive their objects from (reference count,
// QueryInterface over the listed interfaces, weak references). Counts are atomic: an object
// may be released on any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"

using ULONG = uint32_t;
using DWORD = uint32_t;
using BOOL = int32_t;
using OLECHAR = char16_t;
using LPOLESTR = char16_t*;
using LPCOLESTR = const char16_t*;
using BSTR = char16_t*;
using REFERENCE_TIME = int64_t;
using HWND = void*;
using OAHWND = intptr_t;
using LONG_PTR = intptr_t;

struct IUnknown {
  static constexpr GUID kIid = MakeGuid("{00000000-0000-0000-C000-000000000046}");
  // Answers a counted reference to the interface named by riid, or E_NOINTERFACE.
  virtual HRESULT QueryInterface(REFIID riid, void** ppv) = 0;
  // Adds one reference; returns the new count (for diagnostics only).
  virtual ULONG AddRef() = 0;
  // Drops one reference; the object is destroyed with the last one.
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};
inline constexpr IID IID_IUnknown = IUnknown::kIid;

// The IID of interface type I (each interface declares its own as I::kIid).
template <class I>
constexpr const ::IID& IidOf() {
  return I::kIid;
}

// Holds one counted reference to an interface; copying adds one, destruction drops one.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  ComPtr(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  ComPtr(const ComPtr& o) : ComPtr(o.p_) {}
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class U>
  ComPtr(const ComPtr<U>& o) : ComPtr(static_cast<T*>(o.Get())) {}
  ~ComPtr() { Reset(); }

  ComPtr& operator=(const ComPtr& o) {
    ComPtr(o).Swap(*this);
    return *this;
  }
  ComPtr& operator=(ComPtr&& o) noexcept {
    ComPtr(std::move(o)).Swap(*this);
    return *this;
  }
  ComPtr& operator=(T* p) {
    ComPtr(p).Swap(*this);
    return *this;
  }
  ComPtr& operator=(std::nullptr_t) {
    Reset();
    return *this;
  }

  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

  // For out-parameters: releases what is held, then hands out the slot.
  T** ReleaseAndGetAddressOf() {
    Reset();
    return &p_;
  }

  void Reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  // Takes over a reference that the caller already owns.
  void Attach(T* p) {
    Reset();
    p_ = p;
  }
  // Hands the reference to the caller, who must release it.
  T* Detach() { return std::exchange(p_, nullptr); }
  // Copies the reference to an out-parameter (adds one).
  HRESULT CopyTo(T** out) const {
    if (!out) return E_POINTER;
    *out = p_;
    if (p_) p_->AddRef();
    return S_OK;
  }
  void Swap(ComPtr& o) noexcept { std::swap(p_, o.p_); }

  // QueryInterface for U into other.
  template <class U>
  HRESULT As(ComPtr<U>* other) const {
    if (!p_) return E_POINTER;
    return p_->QueryInterface(IidOf<U>(),
                              reinterpret_cast<void**>(other->ReleaseAndGetAddressOf()));
  }

  friend bool operator==(const ComPtr& a, const ComPtr& b) { return a.p_ == b.p_; }

 private:
  T* p_ = nullptr;
};

// Takes over a reference already counted for the caller (the result of a factory).
template <class T>
ComPtr<T> AdoptRef(T* p) {
  ComPtr<T> c;
  c.Attach(p);
  return c;
}

// A weak reference: resolves to a counted reference while the object lives, else fails.
struct IWeakReference : IUnknown {
  static constexpr GUID kIid = MakeGuid("{00000037-0000-0000-C000-000000000046}");
  // Answers the interface while the object lives; MK_E_UNAVAILABLE once it is gone.
  virtual HRESULT Resolve(REFIID riid, void** ppv) = 0;
};
// Objects that can hand out weak references to themselves.
struct IWeakReferenceSource : IUnknown {
  static constexpr GUID kIid = MakeGuid("{00000038-0000-0000-C000-000000000046}");
  // Answers a new weak reference to this object.
  virtual HRESULT GetWeakReference(IWeakReference** out) = 0;
};

namespace mp::com_detail {
// Shared between an object and its weak references: the object clears it when it dies.
struct WeakBlock {
  std::mutex m;
  IUnknown* target = nullptr;
  std::atomic<ULONG>* strong = nullptr;
};
MP_API HRESULT MakeWeakReference(const std::shared_ptr<WeakBlock>& block, IWeakReference** out);
}  // namespace mp::com_detail

// Base of every COM object that we implement: ComObject<Impl, IFoo, IBar> answers
// QueryInterface for IUnknown, IFoo, IBar (and their declared bases when listed), keeps an
// atomic count and deletes the object with its last reference. Create with MakeCom<Impl>().
template <class... Interfaces>
class ComObject : public Interfaces..., public IWeakReferenceSource {
 public:
  ComObject() = default;
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown) {
      *ppv = static_cast<IWeakReferenceSource*>(this);
    } else if (riid == IWeakReferenceSource::kIid) {
      *ppv = static_cast<IWeakReferenceSource*>(this);
    } else {
      (void)((riid == IidOf<Interfaces>() ? (*ppv = static_cast<Interfaces*>(this), true)
                                          : false) ||
             ...);
      if (!*ppv) *ppv = QueryExtra(riid);
    }
    if (!*ppv) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG n = --refs_;
    if (n == 0) {
      if (weak_) {
        std::lock_guard<std::mutex> lock(weak_->m);
        weak_->target = nullptr;
      }
      delete this;
    }
    return n;
  }
  HRESULT GetWeakReference(IWeakReference** out) override {
    if (!out) return E_POINTER;
    {
      std::lock_guard<std::mutex> lock(weak_init_);
      if (!weak_) {
        weak_ = std::make_shared<mp::com_detail::WeakBlock>();
        weak_->target = static_cast<IWeakReferenceSource*>(this);
        weak_->strong = &refs_;
      }
    }
    return mp::com_detail::MakeWeakReference(weak_, out);
  }

 protected:
  virtual ~ComObject() = default;
  // For interfaces that are bases of the listed ones (IFilterGraph under IGraphBuilder, ...).
  virtual void* QueryExtra(REFIID) { return nullptr; }

 private:
  std::atomic<ULONG> refs_{0};
  std::mutex weak_init_;
  std::shared_ptr<mp::com_detail::WeakBlock> weak_;
};

// Creates an object of a ComObject-derived class and hands out its first reference.
template <class Impl, class... Args>
ComPtr<Impl> MakeCom(Args&&... args) {
  return ComPtr<Impl>(new Impl(std::forward<Args>(args)...));
}
