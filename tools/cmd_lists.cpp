// mediaprobe lists: the machine's codecs, filters and devices, as the component's seven
// inventory lists (ReadLists), as text or as one JSON object.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "qx_ds_adds_for_info/sys_dev_enum.h"
#include "tools/commands.h"
#include "videoinfom/json.h"
#include "videoinfom/inventory.h"
#include "videoinfom/videoinfom.h"

namespace mp::tool {
namespace {

void PrintText() {
  TQXVideoInfo vi(nullptr);
  vi.ReadLists();
  bool first = true;
  for (const InventoryList& l : InventoryLists()) {
    if (!first) WriteLine("");
    first = false;
    WriteLine(std::string(l.name) + ":");
    for (const std::string& entry : (vi.*l.list)()) WriteLine("  " + entry);
  }
}

// The same categories in the same order as ReadLists, with each entry's class and handler.
void PrintJson() {
  JsonWriter j;
  j.Begin();
  j.Field("schema", kJsonSchema);
  TQXSysDevEnum devices;
  for (const InventoryList& l : InventoryLists()) {
    devices.SelectGUIDCategory(l.category);
    j.Key(l.name);
    j.BeginArray();
    for (int32_t i = 0; i < devices.GetCountFilters(); ++i) {
      TQXDevEnumEntry e = devices.GetFilter(i);
      j.Begin();
      j.Field("FriendlyName", e.FriendlyName);
      j.Field("CLSID", GuidToString(e.CLSID));
      j.Field("FccHandler", e.FccHandler);
      j.End();
    }
    j.EndArray();
  }
  j.End();
  WriteLine(j.Text());
}

}  // namespace

int RunLists(const std::vector<std::string>& args) {
  bool json = false;
  for (const std::string& a : args) {
    if (a == "--json")
      json = true;
    else
      return UsageError("lists takes no argument but --json, not " + a);
  }
  try {
    json ? PrintJson() : PrintText();
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "mediaprobe: lists: %s\n", e.what());
    return 1;
  }
  return 0;
}

}  // namespace mp::tool
