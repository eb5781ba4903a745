// Entry of the devices back end: the system device enumerator (CLSID_SystemDeviceEnum) over
// the machine's encoders, the filter graph's filters, V4L2, DVB and ALSA devices, and the
// encoders' options page. RegisterDeviceClasses is called once by mp::RegisterBuiltinClasses;
// any thread. The enumerator answers on any thread; each call reads its sources afresh, except
// the encoder and filter tables, which are read once.
#pragma once

#include <memory>
#include <vector>

#include "backends/devices/device_moniker.h"

namespace mp {
void RegisterDeviceClasses();
}

namespace mp::devices {

// A category that CLSID_ActiveMovieCategories lists, with its usual display name.
struct Category {
  GUID guid;
  const char* name;
};
// The categories, in the order in which they are listed.
const std::vector<Category>& Categories();

// The devices of a category, in its fixed order; empty for an unknown category.
std::vector<std::shared_ptr<const DeviceRecord>> DevicesOf(const GUID& category);

}  // namespace mp::devices
