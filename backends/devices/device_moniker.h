// Device monikers: one per device of a category, holding what the enumeration learnt (its
// property bag's values) and how to make the device's filter. A moniker is immutable and may be
// used from any thread; what it binds to follows that object's own rules.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/dshow/dshow.h"

namespace mp::devices {

struct DeviceRecord {
  std::string displayName;   // the moniker's display name, unique within the machine
  std::string friendlyName;  // "FriendlyName"
  CLSID clsid{};             // "CLSID", in registry form
  bool hasFccHandler = false;
  std::string fccHandler;  // "FccHandler", when hasFccHandler
  std::string devicePath;  // "DevicePath", when not empty
  // Makes the device's filter; MK_E_NOOBJECT when the device has gone. Empty: the entry binds
  // to no object (a category).
  std::function<HRESULT(IBaseFilter**)> bind;
};

ComPtr<IMoniker> MakeDeviceMoniker(std::shared_ptr<const DeviceRecord> record);

}  // namespace mp::devices
