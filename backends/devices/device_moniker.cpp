/*
 * Wraps one shared device record as a moniker that callers can name, compare, read properties from
 * and bind to a filter. The moniker and the property bags it hands out share ownership of the same
 * constant record, so a bag stays usable after its moniker is released. The moniker clears its
 * output pointers before doing any work, so a failed call leaves null behind.
 */
#include "backends/devices/device_moniker.h"

#include "platform/com/guarded.h"
#include "platform/dshow/filter_base.h"

namespace mp::devices {
namespace {

// The values of one device, read-only: the kit never writes device settings.
class DevicePropertyBag final : public ComObject<IPropertyBag> {
 public:
  explicit DevicePropertyBag(std::shared_ptr<const DeviceRecord> record)
      : record_(std::move(record)) {}

  // Names match exactly, case included. A value the record lacks gives E_INVALIDARG, which is not
  // the same as an empty one: an encoder with no code still reads FccHandler as an empty string
  // with S_OK.
  HRESULT Read(LPCOLESTR name, VARIANT* var, IErrorLog*) override {
    if (!name || !var) return E_POINTER;
    return Guarded([&] {
      std::u16string_view n(name);
      std::string text;
      if (n == u"FriendlyName") {
        text = record_->friendlyName;
      } else if (n == u"CLSID") {
        text = GuidToString(record_->clsid);
      } else if (n == u"FccHandler" && record_->hasFccHandler) {
        text = record_->fccHandler;
      } else if (n == u"DevicePath" && !record_->devicePath.empty()) {
        text = record_->devicePath;
      } else {
        return E_INVALIDARG;
      }
      var->vt = VT_BSTR;
      var->lVal = 0;
      var->bstrVal = Utf8ToUtf16(text);
      return S_OK;
    });
  }
  HRESULT Write(LPCOLESTR, VARIANT*) override { return E_ACCESSDENIED; }

 private:
  std::shared_ptr<const DeviceRecord> record_;
};

class DeviceMoniker final : public ComObject<IMoniker> {
 public:
  explicit DeviceMoniker(std::shared_ptr<const DeviceRecord> record) : record_(std::move(record)) {}

  HRESULT BindToObject(IBindCtx*, IMoniker*, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!record_->bind) return MK_E_NOOBJECT;
    return Guarded([&] {
      ComPtr<IBaseFilter> filter;
      HRESULT hr = record_->bind(filter.ReleaseAndGetAddressOf());
      if (FAILED(hr)) return hr;
      if (!filter) return MK_E_NOOBJECT;
      // The local pointer gives up its reference on return, so what the caller owns is the
      // reference this query adds.
      return filter->QueryInterface(riid, ppv);
    });
  }
  HRESULT BindToStorage(IBindCtx*, IMoniker*, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IPropertyBag) return E_NOINTERFACE;
    return Guarded([&] { return MakeCom<DevicePropertyBag>(record_)->QueryInterface(riid, ppv); });
  }
  HRESULT GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* name) override {
    if (!name) return E_POINTER;
    *name = nullptr;
    return Guarded([&] {
      *name = CoTaskMemDupString(Utf8ToUtf16(record_->displayName));
      return *name ? S_OK : E_OUTOFMEMORY;
    });
  }
  // Compares display names, so monikers from two separate enumerations of one device are equal,
  // and the other side may be a different implementation of IMoniker. A moniker that cannot give
  // its name counts as different, not as an error.
  HRESULT IsEqual(IMoniker* other) override {
    if (!other) return S_FALSE;
    LPOLESTR theirs = nullptr;
    if (FAILED(other->GetDisplayName(nullptr, nullptr, &theirs)) || !theirs) return S_FALSE;
    bool same = Utf16ToUtf8(theirs) == record_->displayName;
    CoTaskMemFree(theirs);
    return same ? S_OK : S_FALSE;
  }

 private:
  std::shared_ptr<const DeviceRecord> record_;
};

}  // namespace

ComPtr<IMoniker> MakeDeviceMoniker(std::shared_ptr<const DeviceRecord> record) {
  return MakeCom<DeviceMoniker>(std::move(record));
}

}  // namespace mp::devices
