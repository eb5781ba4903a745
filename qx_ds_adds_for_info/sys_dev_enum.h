// TQXSysDevEnum: what the system device enumerator lists under a category, cached: the list of
// categories (read once) and the devices of the selected category, each entry with its
// friendly name, class GUID and FOURCC handler; and the selected category's devices as monikers
// or filters, made afresh on request. The object owns its entries; it is used on the thread
// that made it, which has initialised the object system.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dshow/dshow.h"
#include "platform/export.h"
#include "platform/vcl/classes.h"

// One category or device. Texts are UTF-8 of at most 255 bytes, cut at a character boundary.
struct TQXDevEnumEntry {
  std::string FriendlyName;
  ::GUID CLSID = GUID_NULL;  // GUID_NULL when the device's "CLSID" cannot be read
  std::string FccHandler;
};

// Whether two texts are equal without regard to case, under the user's locale (its LC_CTYPE
// when that is a UTF-8 one, else C.UTF-8). Bytes that are not UTF-8 compare as themselves.
MP_API bool QXSameTextIgnoringCase(const std::string& a, const std::string& b);

class MP_API TQXSysDevEnum : public TObject {
 public:
  using EntryList = std::vector<std::unique_ptr<TQXDevEnumEntry>>;

  // Fills the category list; no category is selected.
  TQXSysDevEnum();
  // As above, then selects category.
  explicit TQXSysDevEnum(const GUID& category);
  ~TQXSysDevEnum() override;
  TQXSysDevEnum(const TQXSysDevEnum&) = delete;
  TQXSysDevEnum& operator=(const TQXSysDevEnum&) = delete;

  std::string ClassName() const override { return "TQXSysDevEnum"; }

  // Refills list with the devices of category; an empty or unknown category, or no device
  // enumerator, leaves it empty.
  void GetCat(EntryList& list, const GUID& category);
  // Copies of the entries; EListError for an index outside the list.
  TQXDevEnumEntry GetCategory(int32_t index) const;
  TQXDevEnumEntry GetFilter(int32_t index) const;
  int32_t GetCountCategories() const { return static_cast<int32_t>(categories_.size()); }
  int32_t GetCountFilters() const { return static_cast<int32_t>(filters_.size()); }
  // Selects a category and reads its devices.
  void SelectGUIDCategory(const GUID& category);
  // Selects the category at index of the category list; EListError outside it.
  void SelectIndexCategory(int32_t index);
  // The index of the last device whose name equals name without regard to case, or -1.
  int32_t FilterIndexOfFriendlyName(const std::string& name) const;
  // The moniker of the device at index, from a fresh enumeration of the selected category;
  // null for an index outside the list or a device that is no longer there.
  ComPtr<IMoniker> GetMoniker(int32_t index) const;
  // The device at index made as a filter, or null.
  ComPtr<IBaseFilter> GetBaseFilter(int32_t index) const;
  // The first device of the list whose class is clsid, made as a filter, or null.
  ComPtr<IBaseFilter> GetBaseFilter(const GUID& clsid) const;

 private:
  GUID selected_ = GUID_NULL;
  EntryList categories_;
  EntryList filters_;
  TQXDevEnumEntry* filling_ = nullptr;  // the entry being read; owns nothing
};
