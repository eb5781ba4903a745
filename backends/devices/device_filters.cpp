/*
 * Turns dialog calls on capture and encoder filters into dialog requests made of plain rows. A
 * show call checks the dialog number, gathers the device's facts or the encoder's options, builds
 * one request and hands it to PresentDialog. An encoder's options reach the user by two paths:
 * directly through its configuration dialog, or through a property frame that creates the options
 * page and gives it the filter. Both end in DescribeOptions, so they list the same rows. Encoder
 * filters hold references into the encoder table, which must outlive them.
 */
#include "backends/devices/device_filters.h"

#include "backends/devices/kernel.h"
#include "platform/com/guarded.h"

namespace mp::devices {
namespace {

// The filter's name as it reports it now (a graph may have renamed it).
std::string NameOf(IBaseFilter* filter) {
  FILTER_INFO info{};
  if (FAILED(filter->QueryFilterInfo(&info))) return {};
  // QueryFilterInfo hands out a counted reference to the graph; without this release each caption
  // lookup would keep the graph alive.
  if (info.pGraph) info.pGraph->Release();
  return Utf16ToUtf8(info.achName);
}

}  // namespace

// --- V4l2CaptureFilter ---

V4l2CaptureFilter::V4l2CaptureFilter(std::u16string name, std::string node, std::string sysDev)
    : FilterBase(CLSID_V4l2CaptureSource, std::move(name)),
      node_(std::move(node)),
      sysDev_(std::move(sysDev)) {}

// Answers for the interface this class adds and leaves the rest to the base. The cast has to come
// before the conversion to void*, because each base has its own address inside the object and
// callers need the matching vtable.
void* V4l2CaptureFilter::QueryExtra(REFIID riid) {
  if (riid == IID_IAMVfwCaptureDialogs) return static_cast<IAMVfwCaptureDialogs*>(this);
  return FilterBase::QueryExtra(riid);
}

HRESULT V4l2CaptureFilter::HasDialog(int32_t dialog) {
  return Guarded([&]() -> HRESULT {
    switch (dialog) {
      case VfwCaptureDialog_Display:
        // V4L2 has no overlay display to set up.
        return S_FALSE;
      case VfwCaptureDialog_Format:
        // A single choice leaves nothing to pick, so the dialog counts as present from two choices
        // on.
        return FormatChoices(Kernel().QueryV4l2(node_, sysDev_, true)) > 1 ? S_OK : S_FALSE;
      case VfwCaptureDialog_Source:
        return Kernel().QueryV4l2(node_, sysDev_, true).controls.empty() ? S_FALSE : S_OK;
      default:
        return E_INVALIDARG;
    }
  });
}

HRESULT V4l2CaptureFilter::ShowDialog(int32_t dialog, HWND parent) {
  return Guarded([&]() -> HRESULT {
    if (dialog != VfwCaptureDialog_Display && dialog != VfwCaptureDialog_Format &&
        dialog != VfwCaptureDialog_Source)
      return E_INVALIDARG;
    V4l2Facts facts = Kernel().QueryV4l2(node_, sysDev_, true);
    DialogRequest request;
    request.owner = reinterpret_cast<uintptr_t>(parent);
    request.caption = NameOf(this);
    DialogPage page;
    if (dialog == VfwCaptureDialog_Format && FormatChoices(facts) > 1) {
      request.kind = DialogKind::kCaptureFormat;
      page.title = "Formats";
      for (const V4l2Format& f : facts.formats) {
        for (const V4l2Format::Size& s : f.sizes) {
          // A row is marked when its format is the current one and its size matches too, so
          // 640x480 under a format that is not current stays unmarked.
          bool now = f.current && f.currentSize == s.size;
          page.rows.push_back(
              {f.fourcc + " " + s.size, f.description, now ? "selected" : "", "", s.rates, ""});
        }
      }
    } else if (dialog == VfwCaptureDialog_Source && !facts.controls.empty()) {
      request.kind = DialogKind::kCaptureSource;
      page.title = "Controls";
      for (const V4l2Control& c : facts.controls)
        page.rows.push_back({c.name, c.type, c.current, c.defaultValue, c.range, ""});
    } else {
      return E_NOTIMPL;  // the device has no such dialog
    }
    request.pages.push_back(std::move(page));
    PresentDialog(request);
    return S_OK;
  });
}

// --- EncoderFilter ---

EncoderFilter::EncoderFilter(const SystemEncoders& table, const SystemEncoder& encoder)
    : FilterBase(encoder.clsid, Utf8ToUtf16(encoder.longName)), table_(table), encoder_(encoder) {}

void* EncoderFilter::QueryExtra(REFIID riid) {
  if (riid == IID_IAMVfwCompressDialogs) return static_cast<IAMVfwCompressDialogs*>(this);
  if (riid == IEncoderOptions::kIid) return static_cast<IEncoderOptions*>(this);
  // Property pages only where there is something to show on them.
  if (riid == IID_ISpecifyPropertyPages && encoder_.hasOptions)
    return static_cast<ISpecifyPropertyPages*>(this);
  return FilterBase::QueryExtra(riid);
}

HRESULT EncoderFilter::ShowDialog(int32_t dialog, HWND parent) {
  return Guarded([&]() -> HRESULT {
    switch (dialog) {
      case VfwCompressDialog_QueryConfig:
        // The query reports a missing dialog with S_FALSE, a success code, while asking to show
        // that same dialog below fails with E_NOTIMPL.
        return encoder_.hasOptions ? S_OK : S_FALSE;
      case VfwCompressDialog_QueryAbout:
        return S_OK;
      case VfwCompressDialog_Config: {
        if (!encoder_.hasOptions) return E_NOTIMPL;
        DialogRequest request;
        request.kind = DialogKind::kCompressorConfig;
        request.owner = reinterpret_cast<uintptr_t>(parent);
        request.caption = NameOf(this);
        request.pages.emplace_back();
        DescribeOptions(&request.pages.back());
        PresentDialog(request);
        return S_OK;
      }
      case VfwCompressDialog_About: {
        DialogRequest request;
        request.kind = DialogKind::kCompressorAbout;
        request.owner = reinterpret_cast<uintptr_t>(parent);
        request.caption = "About " + NameOf(this);
        request.facts = table_.About(encoder_);
        PresentDialog(request);
        return S_OK;
      }
      default:
        return E_INVALIDARG;
    }
  });
}

HRESULT EncoderFilter::GetPages(CAUUID* pages) {
  if (!pages) return E_POINTER;
  // The caller frees the array with CoTaskMemFree. The count is zeroed first, so a failed
  // allocation leaves an empty list rather than a stale count.
  pages->cElems = 0;
  pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
  if (!pages->pElems) return E_OUTOFMEMORY;
  pages->pElems[0] = CLSID_EncoderOptionsPage;
  pages->cElems = 1;
  return S_OK;
}

HRESULT EncoderFilter::DescribeOptions(DialogPage* page) {
  if (!page) return E_POINTER;
  return Guarded([&] {
    page->title = encoder_.name;
    page->rows = table_.Options(encoder_);
    return S_OK;
  });
}

// --- The options page ---

namespace {

// Adapts an object with IEncoderOptions to a property page. SetObjects must have found such an
// object before Describe can work, and the page holds a reference to it until the next SetObjects.
class EncoderOptionsPage final : public ComObject<IPropertyPage> {
 public:
  HRESULT SetObjects(ULONG count, IUnknown** objects) override {
    if (count && !objects) return E_POINTER;
    // The old object is dropped first, so a failed call leaves the page empty instead of still
    // showing the former encoder.
    options_.Reset();
    // The first object that offers options wins; null entries and objects without the interface
    // are passed over.
    for (ULONG i = 0; i < count && !options_; ++i) {
      if (!objects[i]) continue;
      objects[i]->QueryInterface(IEncoderOptions::kIid,
                                 reinterpret_cast<void**>(options_.ReleaseAndGetAddressOf()));
    }
    // A count of zero detaches the page and succeeds with no object held.
    return count == 0 || options_ ? S_OK : E_NOINTERFACE;
  }
  HRESULT Describe(DialogPage* page) override {
    if (!page) return E_POINTER;
    if (!options_) return E_UNEXPECTED;
    return options_->DescribeOptions(page);
  }

 private:
  ComPtr<IEncoderOptions> options_;
};

}  // namespace

HRESULT CreateEncoderOptionsPage(REFIID riid, void** ppv) {
  return CreateComInstance<EncoderOptionsPage>(riid, ppv);
}

}  // namespace mp::devices
