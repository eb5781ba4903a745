// mediaprobe graph: the filter graph that playing a file needs, or a saved graph file, listed
// filter by filter with every pin, its connection and its media types; --save writes the graph
// file, --json writes the listing as one JSON object.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/com/storage.h"
#include "platform/dshow/dshow.h"
#include "platform/io/byte_source.h"
#include "qx_ds_adds_for_info/filter_lists.h"
#include "qx_ds_adds_for_info/graph_files.h"
#include "qx_ds_adds_for_info/media_type.h"
#include "tools/commands.h"
#include "tools/display.h"
#include "tools/remote_options.h"
#include "tools/watchdog.h"
#include "videoinfom/json.h"

namespace mp::tool {
namespace {

// One pin as the listing shows it. toFilter and toPin have a meaning only while connected is true.
struct PinView {
  std::string name;
  bool output = false;
  bool connected = false;
  std::string toFilter, toPin;
  std::vector<std::string> types;
};
// Plain strings, copied out of the graph, so the writers need no COM object and both formats show
// the same content.
struct FilterView {
  std::string name;
  std::vector<PinView> pins;
};

// Returns the pin's name and, if owner is given, stores the name of the filter the pin belongs to.
// When a query fails, the result is empty or owner keeps its old value.
std::string PinName(IPin* pin, std::string* owner = nullptr) {
  PIN_INFO info{};
  if (FAILED(pin->QueryPinInfo(&info))) return {};
  if (info.pFilter) {
    if (owner) {
      FILTER_INFO f{};
      if (SUCCEEDED(info.pFilter->QueryFilterInfo(&f))) {
        *owner = Utf16ToUtf8(f.achName);
        // QueryFilterInfo and QueryPinInfo hand out counted references. Each must be released
        // here, also when the caller wants no owner name, or the graph and its filters would never
        // be freed.
        if (f.pGraph) f.pGraph->Release();
      }
    }
    info.pFilter->Release();
  }
  return Utf16ToUtf8(info.achName);
}

// Walks the graph filter by filter and pin by pin, in the order the lists give, and copies
// everything the writers need.
std::vector<FilterView> ViewOf(IFilterGraph* graph) {
  std::vector<FilterView> view;
  TQXFilterList filters(graph);
  for (int f = 0; f < filters.Count(); ++f) {
    FilterView fv;
    FILTER_INFO info{};
    filters.GetFilterInfo(f, info);
    // The graph pointer comes with a reference of its own. It starts as null through info{}, so a
    // failed query releases nothing.
    if (info.pGraph) info.pGraph->Release();
    fv.name = Utf16ToUtf8(info.achName);
    TQXPinList pins(filters.GetFilter(f).Get());
    for (int p = 0; p < pins.Count(); ++p) {
      ComPtr<IPin> pin = pins.GetPin(p);
      if (!pin) continue;
      PinView pv;
      pv.name = PinName(pin.Get());
      // The preset direction stands if the query fails, so such a pin is listed as an input.
      PIN_DIRECTION dir = PINDIR_INPUT;
      pin->QueryDirection(&dir);
      pv.output = dir == PINDIR_OUTPUT;
      ComPtr<IPin> other;
      // Both must hold before the pin counts as connected, so PinName below gets a real peer pin.
      if (pins.GetConnected(p) && SUCCEEDED(pin->ConnectedTo(other.ReleaseAndGetAddressOf()))) {
        pv.connected = true;
        pv.toPin = PinName(other.Get(), &pv.toFilter);
      }
      TQXEnumMediaType types(pin.Get());
      for (int t = 0; t < types.GetCount(); ++t) pv.types.push_back(types.GetMediaDescription(t));
      fv.pins.push_back(std::move(pv));
    }
    view.push_back(std::move(fv));
  }
  return view;
}

void WriteText(const std::vector<FilterView>& view) {
  for (const FilterView& f : view) {
    WriteLine(f.name);
    for (const PinView& p : f.pins) {
      std::string line = "  " + p.name + (p.output ? " (output)" : " (input)");
      // The arrow follows the data: an output shows "-> filter / pin" and an input "<- filter /
      // pin", so each connection appears twice, once from either end.
      line += p.connected ? (p.output ? " -> " : " <- ") + p.toFilter + " / " + p.toPin
                          : ", not connected";
      WriteLine(line);
      for (const std::string& t : p.types) WriteLine("    " + t);
    }
  }
}

// key tells where the graph came from: "file" for a rendered media file, "graphFile" for a loaded
// graph.
void WriteJson(const std::string& key, const std::string& source,
               const std::vector<FilterView>& view) {
  JsonWriter j;
  j.Begin();
  j.Field("schema", kJsonSchema);
  j.Field(key, source);
  j.Key("filters");
  j.BeginArray();
  for (const FilterView& f : view) {
    j.Begin();
    j.Field("name", f.name);
    j.Key("pins");
    j.BeginArray();
    for (const PinView& p : f.pins) {
      j.Begin();
      j.Field("name", p.name);
      j.Field("direction", p.output ? "output" : "input");
      j.Field("connected", p.connected);
      // An unconnected pin has no connectedTo at all, so readers should test connected first.
      if (p.connected) {
        j.Key("connectedTo");
        j.Begin();
        j.Field("filter", p.toFilter);
        j.Field("pin", p.toPin);
        j.End();
      }
      j.Key("mediaTypes");
      j.BeginArray();
      for (const std::string& t : p.types) j.String(t);
      j.EndArray();
      j.End();
    }
    j.EndArray();
    j.End();
  }
  j.EndArray();
  j.End();
  WriteLine(j.Text());
}

int Fail(const std::string& path, const std::string& what) {
  std::fprintf(stderr, "mediaprobe: %s: %s\n", Displayed(io::RedactName(path)).c_str(),
               what.c_str());
  return 1;
}

std::string Reason(HRESULT hr) {
  return HResultText(hr) + " (" + HResultName(hr) + ")";
}

// Why the graph must not be written to path, or empty: it may replace a missing file, an empty
// one or an older graph file, never the file it was read from nor anything else a user keeps.
std::string SaveProblem(const std::string& path, const std::string& input) {
  struct stat target {};
  // Missing (or a dangling link, written through): the save itself says what goes wrong.
  if (::stat(path.c_str(), &target) != 0) return {};
  // Device and inode identify the file itself, and stat follows links, so a hard link or symlink
  // to the input is caught too. If the input has no local file to stat, this test is skipped and
  // those below still apply.
  struct stat source {};
  if (::stat(input.c_str(), &source) == 0 && source.st_dev == target.st_dev &&
      source.st_ino == target.st_ino)
    return "not saved: it is the file being read";
  if (S_ISDIR(target.st_mode)) return "not saved: it is a folder";
  if (!S_ISREG(target.st_mode)) return "not saved: not a regular file";
  // An empty file holds nothing to lose, and it would fail the graph file test below.
  if (target.st_size == 0) return {};
  const std::u16string wide = Utf8ToUtf16(path);
  // A compound file alone is not enough, since other documents use that format too: the graph
  // stream must also open. All of it is opened for reading, so the test changes nothing.
  ComPtr<IStorage> storage;
  ComPtr<IStream> stream;
  if (StgIsStorageFile(wide.c_str()) == S_OK &&
      StgOpenStorage(wide.c_str(), nullptr, STGM_TRANSACTED | STGM_READ | STGM_SHARE_DENY_WRITE,
                     nullptr, 0, storage.ReleaseAndGetAddressOf()) == S_OK &&
      storage->OpenStream(kGraphStreamName, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0,
                          stream.ReleaseAndGetAddressOf()) == S_OK)
    return {};
  return "not saved: the file exists and is not a graph file";
}

}  // namespace

// The order matters: arguments, then the save target, then building the graph, saving it and
// listing it. An error at any step returns before the listing, so stdout stays empty.
int RunGraph(const std::vector<std::string>& args) {
  std::string file, load, save, error;
  bool json = false, options = true;
  RemoteChoices remote;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (options && a == "--") {
      options = false;
    } else if (options && a == "--json") {
      json = true;
    } else if (options && (a == "--save" || a == "--load")) {
      if (i + 1 >= args.size()) return UsageError(a + " needs a file name");
      // An empty slot means "not given yet", which is why an empty file name is refused below: it
      // would pass for a missing option.
      std::string& slot = a == "--save" ? save : load;
      if (!slot.empty()) return UsageError(a + " given twice");
      slot = args[++i];
      if (slot.empty()) return UsageError(a + " needs a file name");
    } else if (int taken = options ? RemoteOption(args, &i, &remote, &error) : 0; taken != 0) {
      // A negative result is an error, with its text in error; a positive one means the option was
      // taken.
      if (taken < 0) return UsageError(error);
    } else if (options && a.size() > 1 && a[0] == '-') {
      return UsageError("unknown option " + a);
    } else if (!file.empty()) {
      return UsageError("graph takes one FILE");
    } else {
      file = a;
    }
  }
  // Equal means both empty or both given, and exactly one source is needed. Further down, an empty
  // file therefore implies that load is set.
  if (file.empty() == load.empty())
    return UsageError(file.empty() ? "graph needs a FILE or --load GRAPHFILE"
                                   : "graph takes a FILE or --load GRAPHFILE, not both");

  if (!save.empty()) {
    // Checked before the graph is built, so a refused target costs no rendering.
    std::string problem = SaveProblem(save, file.empty() ? load : file);
    if (!problem.empty()) return Fail(save, problem);
  }

  // Starts the time limit before the first step that may wait on the source. The early returns
  // below leave it armed, as the command ends there.
  BoundCommand(file.empty() ? load : file, remote.timeoutSeconds);
  ComPtr<IGraphBuilder> graph;
  HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC, IID_IGraphBuilder,
                                reinterpret_cast<void**>(graph.ReleaseAndGetAddressOf()));
  if (FAILED(hr)) return Fail(file.empty() ? load : file, "no filter graph: " + Reason(hr));

  if (!file.empty()) {
    std::string problem = PathProblem(file);
    if (!problem.empty()) return Fail(file, problem);
    hr = graph->RenderFile(Utf8ToUtf16(file).c_str(), nullptr);
    if (FAILED(hr)) return Fail(file, "cannot be rendered: " + Reason(hr));
  } else {
    std::string problem = PathProblem(load);
    if (!problem.empty()) return Fail(load, problem);
    // The specific codes are tested before the general FAILED, which would otherwise swallow them
    // and lose the clearer messages.
    hr = QX_LoadGraphFile(graph.Get(), Utf8ToUtf16(load));
    // The loader answers E_FAIL, before it opens anything, for what is no compound file.
    if (hr == E_FAIL) return Fail(load, "not a graph file (no compound file)");
    if (hr == STG_E_FILENOTFOUND) return Fail(load, "not a graph file (no graph stream in it)");
    if (hr == HRESULT_OPEN_FAILED)
      return Fail(load, "cannot be loaded: a file it names is a FIFO, a device or a folder");
    if (FAILED(hr)) return Fail(load, "cannot be loaded: " + Reason(hr));
  }

  // Saving comes before listing, so a failed save prints no listing that a script could take for
  // success.
  if (!save.empty()) {
    hr = QX_SaveGraphFile(graph.Get(), Utf8ToUtf16(save));
    if (FAILED(hr)) return Fail(save, "cannot be saved: " + Reason(hr));
  }

  // The slow work is over; from here the listing must not be cut off halfway by the time limit.
  DisarmWatchdog();
  std::vector<FilterView> view = ViewOf(graph.Get());
  if (json) {
    WriteJson(file.empty() ? "graphFile" : "file", file.empty() ? load : file, view);
  } else {
    WriteText(view);
  }
  return 0;
}

}  // namespace mp::tool
