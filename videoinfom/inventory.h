// The seven inventory lists of TQXVideoInfo and the device category behind each, in the order
// in which ReadLists fills them. A constant table; any thread.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "videoinfom/videoinfom.h"

namespace mp {

struct InventoryList {
  const char* name;  // the component's property ("List_AudioCodecs", ...)
  GUID category;
  std::vector<std::string>& (TQXVideoInfo::*list)() const;
};

const std::array<InventoryList, 7>& InventoryLists();

}  // namespace mp
