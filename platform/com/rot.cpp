// The running object table and item monikers.
#include <mutex>
#include <vector>

#include "platform/com/com.h"
#include "platform/com/enumerator.h"
#include "platform/com/objidl.h"

namespace mp::com_detail {
namespace {

class WeakRef final : public ComObject<IWeakReference> {
 public:
  explicit WeakRef(std::shared_ptr<WeakBlock> b) : block_(std::move(b)) {}
  HRESULT Resolve(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    IUnknown* target = nullptr;
    {
      std::lock_guard<std::mutex> lock(block_->m);
      if (!block_->target) return MK_E_UNAVAILABLE;
      // Take a reference only while the count is not already 0: an object whose last
      // reference is being dropped must not be revived.
      ULONG n = block_->strong->load();
      do {
        if (n == 0) return MK_E_UNAVAILABLE;
      } while (!block_->strong->compare_exchange_weak(n, n + 1));
      target = block_->target;
    }
    HRESULT hr = target->QueryInterface(riid, ppv);
    target->Release();
    return hr;
  }

 private:
  std::shared_ptr<WeakBlock> block_;
};

}  // namespace

HRESULT MakeWeakReference(const std::shared_ptr<WeakBlock>& block, IWeakReference** out) {
  auto ref = MakeCom<WeakRef>(block);
  *out = ref.Detach();
  return S_OK;
}

}  // namespace mp::com_detail

namespace {

class ItemMoniker final : public ComObject<IMoniker> {
 public:
  explicit ItemMoniker(std::u16string display) : display_(std::move(display)) {}
  const std::u16string& display() const { return display_; }

  HRESULT BindToObject(IBindCtx*, IMoniker*, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    ComPtr<IRunningObjectTable> rot;
    HRESULT hr = GetRunningObjectTable(0, rot.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    ComPtr<IUnknown> obj;
    hr = rot->GetObject(this, obj.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    return obj->QueryInterface(riid, ppv);
  }
  HRESULT BindToStorage(IBindCtx*, IMoniker*, REFIID, void** ppv) override {
    if (ppv) *ppv = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* name) override {
    if (!name) return E_POINTER;
    *name = CoTaskMemDupString(display_);
    return *name ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT IsEqual(IMoniker* other) override {
    if (!other) return S_FALSE;
    LPOLESTR name = nullptr;
    if (other->GetDisplayName(nullptr, nullptr, &name) != S_OK) return S_FALSE;
    bool same = display_ == std::u16string_view(name);
    CoTaskMemFree(name);
    return same ? S_OK : S_FALSE;
  }

 private:
  std::u16string display_;
};

std::u16string DisplayNameOf(IMoniker* m) {
  LPOLESTR name = nullptr;
  if (!m || m->GetDisplayName(nullptr, nullptr, &name) != S_OK || !name) return {};
  std::u16string s(name);
  CoTaskMemFree(name);
  return s;
}

// One table per process. Entries hold the name moniker, and the object either strongly (keep
// alive) or through a weak reference, so a weak entry never points at a destroyed object.
class RunningObjectTable final : public IRunningObjectTable {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IRunningObjectTable) {
      *ppv = static_cast<IRunningObjectTable*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The table lives as long as the process: counting is not needed.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }

  HRESULT Register(DWORD flags, IUnknown* obj, IMoniker* name, DWORD* cookie) override {
    if (!obj || !name || !cookie) return E_INVALIDARG;
    Entry e;
    e.name = name;
    e.display = DisplayNameOf(name);
    ComPtr<IWeakReferenceSource> src;
    if (!(flags & ROTFLAGS_REGISTRATIONKEEPSALIVE) && ComPtr<IUnknown>(obj).As(&src) == S_OK &&
        src->GetWeakReference(e.weak.ReleaseAndGetAddressOf()) == S_OK) {
      // weak entry
    } else {
      e.strong = obj;
    }
    std::lock_guard<std::mutex> lock(m_);
    e.cookie = next_cookie_++;
    if (next_cookie_ == 0) next_cookie_ = 1;
    *cookie = e.cookie;
    bool dup = false;
    for (const auto& other : entries_) dup = dup || other.display == e.display;
    entries_.push_back(std::move(e));
    return dup ? MK_S_MONIKERALREADYREGISTERED : S_OK;
  }

  HRESULT Revoke(DWORD cookie) override {
    Entry gone;
    {
      std::lock_guard<std::mutex> lock(m_);
      for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->cookie == cookie) {
          gone = std::move(*it);
          entries_.erase(it);
          return S_OK;  // `gone` releases its references outside the lock
        }
      }
    }
    return E_INVALIDARG;
  }

  HRESULT IsRunning(IMoniker* name) override {
    ComPtr<IUnknown> obj;
    return GetObject(name, obj.ReleaseAndGetAddressOf()) == S_OK ? S_OK : S_FALSE;
  }

  HRESULT GetObject(IMoniker* name, IUnknown** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!name) return E_INVALIDARG;
    std::u16string display = DisplayNameOf(name);
    std::lock_guard<std::mutex> lock(m_);
    for (const auto& e : entries_) {
      if (e.display != display) continue;
      if (e.strong) return e.strong.CopyTo(out);
      if (e.weak && e.weak->Resolve(IID_IUnknown, reinterpret_cast<void**>(out)) == S_OK)
        return S_OK;
    }
    return MK_E_UNAVAILABLE;
  }

  HRESULT EnumRunning(IEnumMoniker** out) override {
    if (!out) return E_POINTER;
    std::vector<ComPtr<IMoniker>> names;
    {
      std::lock_guard<std::mutex> lock(m_);
      for (const auto& e : entries_) names.push_back(e.name);
    }
    *out = MakeCom<ListEnumerator<IEnumMoniker, IMoniker, ComPtr<IMoniker>>>(
               std::make_shared<const std::vector<ComPtr<IMoniker>>>(std::move(names)), 0)
               .Detach();
    return S_OK;
  }

 private:
  struct Entry {
    DWORD cookie = 0;
    ComPtr<IMoniker> name;
    std::u16string display;
    ComPtr<IUnknown> strong;
    ComPtr<IWeakReference> weak;
  };
  std::mutex m_;
  std::vector<Entry> entries_;
  DWORD next_cookie_ = 1;
};

}  // namespace

HRESULT GetRunningObjectTable(DWORD reserved, IRunningObjectTable** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (reserved != 0) return E_INVALIDARG;
  static RunningObjectTable* table = new RunningObjectTable;  // lives as long as the process
  *out = table;
  return S_OK;
}

HRESULT CreateItemMoniker(LPCOLESTR delimiter, LPCOLESTR item, IMoniker** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  std::u16string display;
  if (delimiter) display += delimiter;
  if (item) display += item;
  *out = MakeCom<ItemMoniker>(std::move(display)).Detach();
  return S_OK;
}

// File names on Linux are bytes, not text: a byte that does not belong to well-formed UTF-8
// (a Latin-1 name from an old disk, a stray surrogate or overlong form) becomes one of the 128
// lone low surrogates U+DC80..U+DCFF, which well-formed UTF-16 never holds, and turns back into
// the same byte. So any byte string survives the trip through UTF-16 unchanged.
namespace {
constexpr char16_t kEscapeBase = 0xDC00;
bool IsEscapedByte(uint32_t unit) {
  return unit >= 0xDC80 && unit <= 0xDCFF;
}
}  // namespace

std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    uint32_t cp = c, min = 0;
    size_t len = 1;
    if (c >= 0xC2 && c <= 0xDF) {
      cp = c & 0x1F, len = 2, min = 0x80;
    } else if ((c >> 4) == 0xE) {
      cp = c & 0x0F, len = 3, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      cp = c & 0x07, len = 4, min = 0x10000;
    } else if (c >= 0x80) {
      len = 0;  // a continuation byte, or a lead byte that cannot start a valid sequence
    }
    if (len > 1) {
      if (i + len > s.size()) {
        len = 0;
      } else {
        for (size_t k = 1; k < len; ++k) {
          auto cc = static_cast<unsigned char>(s[i + k]);
          if ((cc >> 6) != 2) len = 0;
          cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8: decoding
        // them would change the bytes on the way back.
        if (len && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000))) len = 0;
      }
    }
    if (len == 0) {
      out.push_back(static_cast<char16_t>(kEscapeBase + c));
      ++i;
      continue;
    }
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t cp = s[i];
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (IsEscapedByte(cp)) {
      out.push_back(static_cast<char>(cp - kEscapeBase));
      continue;
    } else if (cp >= 0xD800 && cp < 0xE000) {
      cp = 0xFFFD;  // a lone surrogate that stands for no byte has no UTF-8 form
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

LPOLESTR CoTaskMemDupString(std::u16string_view s) {
  auto* p = static_cast<LPOLESTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(char16_t)));
  if (!p) return nullptr;
  std::char_traits<char16_t>::copy(p, s.data(), s.size());
  p[s.size()] = 0;
  return p;
}
