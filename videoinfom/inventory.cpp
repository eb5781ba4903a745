/*
 * Fills the name lists of TQXVideoInfo and serves its dialog queries and commands. A constant
 * table ties each list to a device category, and ReadLists walks it with a single enumerator. The
 * dialog methods differ only in the category they pass to two shared helpers, which look the
 * device up by name afresh on each call, so they work without a ReadLists before them.
 */
#include "videoinfom/inventory.h"

#include "qx_ds_adds_for_info/property_pages.h"
#include "qx_ds_adds_for_info/sys_dev_enum.h"

namespace mp {

// Built on the first call, which the language makes safe between threads, and shared by reference
// afterwards. The accessors are stored as member pointers, so one table serves every TQXVideoInfo.
const std::array<InventoryList, 7>& InventoryLists() {
  static const std::array<InventoryList, 7> lists = {{
      {"List_AudioCodecs", CLSID_AudioCompressorCategory, &TQXVideoInfo::List_AudioCodecs},
      {"List_VideoCodecs", CLSID_VideoCompressorCategory, &TQXVideoInfo::List_VideoCodecs},
      {"List_DirectShowFilters", CLSID_LegacyAmFilterCategory,
       &TQXVideoInfo::List_DirectShowFilters},
      {"List_VideoCaptureDevices", CLSID_VideoInputDeviceCategory,
       &TQXVideoInfo::List_VideoCaptureDevices},
      {"List_AudioCaptureDevices", CLSID_AudioInputDeviceCategory,
       &TQXVideoInfo::List_AudioCaptureDevices},
      {"List_AudioOutputDevices", CLSID_AudioRendererCategory,
       &TQXVideoInfo::List_AudioOutputDevices},
      {"List_TVTuners", AM_KSCATEGORY_TVTUNER, &TQXVideoInfo::List_TVTuners},
  }};
  return lists;
}

}  // namespace mp

namespace {

// The device of that name in category, made as a filter for this call; null when no device
// bears the name or it cannot be made.
ComPtr<IBaseFilter> FilterNamed(const GUID& category, const std::string& name) {
  // The index has meaning only within the enumerator that gave it, so both calls use the same
  // object.
  TQXSysDevEnum devices(category);
  return devices.GetBaseFilter(devices.FilterIndexOfFriendlyName(name));
}

// Any exception becomes false, so a caller cannot tell a failed lookup from a device without that
// dialog.
bool HasDialog(const GUID& category, const std::string& name, QX_Filter_PropertyPage kind) {
  try {
    ComPtr<IBaseFilter> filter = FilterNamed(category, name);
    return QX_HaveFilterPropertyPage(filter.Get(), kind);
  } catch (...) {
    return false;
  }
}

void ShowDialog(const GUID& category, const std::string& name, QX_Filter_PropertyPage kind) {
  try {
    ComPtr<IBaseFilter> filter = FilterNamed(category, name);
    QX_ShowFilterPropertyPage(0, filter.Get(), kind);
  } catch (...) {
    // The show operations report nothing: a dialog that cannot be shown is simply not shown.
  }
}

}  // namespace

void TQXVideoInfo::ReadLists() {
  // All lists are emptied before the enumerator is made: a failure there leaves no stale names,
  // and a second call does not double the entries.
  for (const mp::InventoryList& l : mp::InventoryLists()) (this->*l.list)().clear();
  TQXSysDevEnum devices;
  for (const mp::InventoryList& l : mp::InventoryLists()) {
    // The count and the entries below belong to the category selected last, so this must precede
    // them.
    devices.SelectGUIDCategory(l.category);
    std::vector<std::string>& list = (this->*l.list)();
    for (int32_t i = 0; i < devices.GetCountFilters(); ++i)
      list.push_back(devices.GetFilter(i).FriendlyName);
  }
}

bool TQXVideoInfo::AudioCodecHasDialog(const std::string& name, QX_Filter_PropertyPage kind) {
  return HasDialog(CLSID_AudioCompressorCategory, name, kind);
}

void TQXVideoInfo::AudioCodecShowDialog(const std::string& name, QX_Filter_PropertyPage kind) {
  ShowDialog(CLSID_AudioCompressorCategory, name, kind);
}

bool TQXVideoInfo::VideoCodecHasDialog(const std::string& name, QX_Filter_PropertyPage kind) {
  return HasDialog(CLSID_VideoCompressorCategory, name, kind);
}

void TQXVideoInfo::VideoCodecShowDialog(const std::string& name, QX_Filter_PropertyPage kind) {
  ShowDialog(CLSID_VideoCompressorCategory, name, kind);
}

bool TQXVideoInfo::FilterHasDialog(const std::string& name, QX_Filter_PropertyPage kind) {
  return HasDialog(CLSID_LegacyAmFilterCategory, name, kind);
}

void TQXVideoInfo::FilterShowDialog(const std::string& name, QX_Filter_PropertyPage kind) {
  ShowDialog(CLSID_LegacyAmFilterCategory, name, kind);
}
