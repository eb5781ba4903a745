// mediaprobe._mediaprobe, the extension module under the Python package: the library's file
// record, path check, play check and version, as plain values. The package (mediaprobe/
// __init__.py) turns them into dicts and exceptions. Any Python thread may call; each call
// releases the GIL while the library works, with the object system initialised.
#include <malloc.h>
#include <pybind11/pybind11.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>

#include "platform/com/com.h"
#include "platform/com/objidl.h"
#include "python/call_scope.h"
#include "python/remote_binding.h"
#include "videoinfom/info_record.h"
#include "videoinfom/package.h"
#include "videoinfom/videoinfom.h"

namespace py = pybind11;

namespace {

// A probe allocates and frees decoder contexts and packet buffers of up to some megabytes.
// With glibc's thresholds as they start, each of them is mapped and unmapped, or the heap's top
// given back, on every call, and each file pays again for zeroed pages (half of a probe's
// time). The thresholds that the tool sets for itself are set at import, unless the host has
// set malloc's own through GLIBC_TUNABLES.
void KeepHeap() {
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  if (tunables && std::strstr(tunables, "glibc.malloc.")) return;
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

// (read, errno, reason, record): the file's JSON record, as the tool writes it, and for a
// file that was not read the system's error number (0 when it is none of the system's) and
// the reason.
std::tuple<bool, int, std::string, py::bytes> Probe(const std::string& path) {
  mp::InfoResult r;
  std::string record;
  {
    py::gil_scoped_release unlocked;
    WithCom([&] {
      TQXVideoInfo vi(nullptr);
      r = mp::ProbeInfo(path, vi);
      record = mp::InfoJson(path, r, vi);
    });
  }
  return {r.read, r.errorNumber, r.error, py::bytes(record)};
}

// (errno, reason) of a path that cannot be probed; (0, "") for a regular file that opens.
std::tuple<int, std::string> CheckPath(const std::string& path) {
  int number = 0;
  std::string problem;
  {
    py::gil_scoped_release unlocked;
    problem = mp::PathProblem(path, &number);
  }
  return {number, problem};
}

// (code name, value, message) of the play check.
std::tuple<std::string, int, std::string> Playable(const std::string& path) {
  QX_FILE_PLAY_ERROR code = QX_FP_UNKNOWN_ERROR;
  std::u16string message = u"Unknown error.";
  {
    py::gil_scoped_release unlocked;
    WithCom([&] {
      TQXVideoInfo vi(nullptr);
      vi.IsFilePlayable(Utf8ToUtf16(path), code, message);
    });
  }
  return {PlayErrorName(code), static_cast<int>(code), Utf16ToUtf8(message)};
}

}  // namespace

PYBIND11_MODULE(_mediaprobe, m) {
  KeepHeap();
  m.doc() = "The library under the mediaprobe package; use the package's functions instead.";
  m.def("probe", &Probe, py::arg("path"),
        "probe(path: bytes) -> (read, errno, reason, record): the file's JSON record as bytes.");
  m.def("check_path", &CheckPath, py::arg("path"),
        "check_path(path: bytes) -> (errno, reason): why the path cannot be probed, or (0, '').");
  m.def("playable", &Playable, py::arg("path"),
        "playable(path: bytes) -> (code_name, value, message): the play check.");
  m.def("version", &MediaProbeVersion, "The library's version, 'major.minor.patch'.");
  m.attr("JSON_SCHEMA") = mp::kInfoJsonSchema;
  AddRemoteFunctions(m);
}
