/*
 * Answers which devices a category holds and serves them through the system device enumerator. A
 * category GUID selects a function that reads its source, such as a device scan or the encoder
 * table, and turns each entry into a record with a display name, properties and a function that
 * makes the filter. The enumerator then wraps the records in monikers. No filter is made while
 * listing; that waits until a moniker is bound, when the hardware entries first check that the
 * device is still there.
 */
#include "backends/devices/devices_backend.h"

#include "backends/devices/device_filters.h"
#include "backends/devices/machine.h"
#include "backends/ffmpeg/system_encoders.h"
#include "backends/ffmpeg/filter_catalog.h"
#include "platform/com/enumerator.h"
#include "platform/com/guarded.h"

namespace mp::devices {
namespace {

using Records = std::vector<std::shared_ptr<const DeviceRecord>>;

// Detach hands the new object's reference to the caller without releasing it, so the caller must
// release the filter.
template <class Filter, class... Args>
HRESULT Make(IBaseFilter** out, Args&&... args) {
  *out = MakeCom<Filter>(std::forward<Args>(args)...).Detach();
  return S_OK;
}

void Add(Records& out, DeviceRecord r) {
  out.push_back(std::make_shared<const DeviceRecord>(std::move(r)));
}

// The last field, the bind function, is left empty, so binding one of these monikers gives
// MK_E_NOOBJECT.
Records CategoryRecords() {
  Records out;
  for (const Category& c : Categories())
    Add(out, {"@device:category:" + GuidToString(c.guid), c.name, c.guid, false, {}, {}, {}});
  return out;
}

Records EncoderRecords(bool video) {
  Records out;
  const SystemEncoders* table = SystemEncoders::Get();
  // Without an encoder table the category is merely empty, and the enumerator answers S_FALSE
  // rather than an error.
  if (!table) return out;
  for (const SystemEncoder& e : table->Encoders()) {
    if (e.video != video) continue;
    const SystemEncoder* encoder = &e;  // the table lives as long as the process
    Add(out,
        {"@device:encoder:" + e.name,
         e.longName,
         e.clsid,
         true,
         e.fccHandler,
         {},
         [table, encoder](IBaseFilter** f) { return Make<EncoderFilter>(f, *table, *encoder); }});
  }
  return out;
}

Records FilterRecords() {
  Records out;
  for (const ffmpeg::CatalogFilter& f : ffmpeg::FilterCatalog()) {
    // The function keeps its own copy of the key and looks the filter up again when bound, so it
    // does not depend on the catalogue entry.
    std::string key = f.key;
    Add(out, {"@device:filter:" + f.key, f.name, f.clsid, false, {}, {}, [key](IBaseFilter** f) {
                return ffmpeg::CreateCatalogFilter(key, f);
              }});
  }
  return out;
}

Records VideoInputRecords() {
  Records out;
  for (V4l2Node& n : ScanV4l2(CurrentRoots())) {
    if (!n.capture) continue;
    // The node is captured by value because the scan's list is destroyed when this function
    // returns, long before a moniker may be bound.
    auto bind = [n](IBaseFilter** f) -> HRESULT {
      // Gone since it was listed: no filter.
      if (!PathPresent(n.sysDir) || !PathPresent(n.devNode)) return MK_E_NOOBJECT;
      return Make<V4l2CaptureFilter>(f, Utf8ToUtf16(n.name), n.devNode, n.sysDev);
    };
    Add(out,
        {"@device:v4l2:" + n.devNode, n.name, CLSID_V4l2CaptureSource, false, {}, n.devNode, bind});
  }
  return out;
}

Records TunerRecords() {
  Records out;
  Roots roots = CurrentRoots();
  for (V4l2Node& n : ScanV4l2(roots)) {
    if (!n.tuner) continue;
    auto bind = [n](IBaseFilter** f) -> HRESULT {
      if (!PathPresent(n.sysDir) || !PathPresent(n.devNode)) return MK_E_NOOBJECT;
      return Make<DeviceFilter>(f, CLSID_V4l2Tuner, Utf8ToUtf16(n.name));
    };
    // A node that both captures and tunes is listed in two categories. The separate prefix keeps
    // the two display names apart, which matters because monikers are compared by that name.
    Add(out,
        {"@device:v4l2-tuner:" + n.devNode, n.name, CLSID_V4l2Tuner, false, {}, n.devNode, bind});
  }
  for (DvbFrontend& d : ScanDvb(roots)) {
    auto bind = [d](IBaseFilter** f) -> HRESULT {
      if (!PathPresent(d.sysDir) || !PathPresent(d.devNode)) return MK_E_NOOBJECT;
      return Make<DeviceFilter>(f, CLSID_DvbTuner, Utf8ToUtf16(d.name));
    };
    Add(out, {"@device:dvb:" + d.devNode, d.name, CLSID_DvbTuner, false, {}, d.devNode, bind});
  }
  return out;
}

// Lists one direction of the sound devices. A PCM that both captures and plays appears once in
// each category, with the same device path but a different class and display name.
Records AlsaRecords(bool capture) {
  Records out;
  Roots roots = CurrentRoots();
  const CLSID& clsid = capture ? CLSID_AlsaCaptureSource : CLSID_AlsaRenderer;
  for (const AlsaPcm& p : ScanAlsa(roots)) {
    if (capture ? !p.capture : !p.playback) continue;
    // Card 0, device 3 gives "hw:0,3" as the device path and, for playback,
    // "@device:alsa:hw:0,3:playback" as the display name.
    std::string hw = "hw:" + std::to_string(p.card) + "," + std::to_string(p.device);
    // Capturing clsid by value copies the GUID itself, although the local is a reference. The
    // roots are copied too, so the presence check looks in the same tree that was scanned.
    auto bind = [roots, p, capture, clsid](IBaseFilter** f) -> HRESULT {
      if (!AlsaPcmPresent(roots, p.card, p.device, capture)) return MK_E_NOOBJECT;
      return Make<DeviceFilter>(f, clsid, Utf8ToUtf16(p.name));
    };
    Add(out, {"@device:alsa:" + hw + (capture ? ":capture" : ":playback"),
              p.name,
              clsid,
              false,
              {},
              hw,
              bind});
  }
  return out;
}

class SystemDeviceEnum final : public ComObject<ICreateDevEnum> {
 public:
  HRESULT CreateClassEnumerator(REFCLSID category, IEnumMoniker** out, DWORD) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return Guarded([&] {
      Records records = DevicesOf(category);
      // An empty category and an unknown one both give S_FALSE with a null enumerator. Callers
      // must test for S_OK, since SUCCEEDED would also accept this case.
      if (records.empty()) return S_FALSE;
      auto monikers = std::make_shared<std::vector<ComPtr<IMoniker>>>();
      monikers->reserve(records.size());
      for (auto& r : records) monikers->push_back(MakeDeviceMoniker(std::move(r)));
      using E = ListEnumerator<IEnumMoniker, IMoniker, ComPtr<IMoniker>>;
      *out = MakeCom<E>(std::move(monikers), 0).Detach();
      return S_OK;
    });
  }
};

}  // namespace

const std::vector<Category>& Categories() {
  static const std::vector<Category> categories = {
      {CLSID_AudioCompressorCategory, "Audio Compressors"},
      {CLSID_VideoCompressorCategory, "Video Compressors"},
      {CLSID_LegacyAmFilterCategory, "DirectShow Filters"},
      {CLSID_VideoInputDeviceCategory, "Video Capture Sources"},
      {CLSID_AudioInputDeviceCategory, "Audio Capture Sources"},
      {CLSID_AudioRendererCategory, "Audio Renderers"},
      {AM_KSCATEGORY_TVTUNER, "WDM Streaming TV Tuner Devices"},
  };
  return categories;
}

// Each GUID that Categories lists needs a branch here; one without it would be shown as a category
// but enumerate as empty.
std::vector<std::shared_ptr<const DeviceRecord>> DevicesOf(const GUID& category) {
  if (category == CLSID_ActiveMovieCategories) return CategoryRecords();
  if (category == CLSID_AudioCompressorCategory) return EncoderRecords(false);
  if (category == CLSID_VideoCompressorCategory) return EncoderRecords(true);
  if (category == CLSID_LegacyAmFilterCategory) return FilterRecords();
  if (category == CLSID_VideoInputDeviceCategory) return VideoInputRecords();
  if (category == CLSID_AudioInputDeviceCategory) return AlsaRecords(true);
  if (category == CLSID_AudioRendererCategory) return AlsaRecords(false);
  if (category == AM_KSCATEGORY_TVTUNER) return TunerRecords();
  return {};
}

}  // namespace mp::devices

namespace mp {

void RegisterDeviceClasses() {
  CoRegisterClass(CLSID_SystemDeviceEnum, CreateComInstance<devices::SystemDeviceEnum>);
  CoRegisterClass(devices::CLSID_EncoderOptionsPage, devices::CreateEncoderOptionsPage);
}

}  // namespace mp
