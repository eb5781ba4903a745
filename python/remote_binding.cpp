#include "python/remote_binding.h"

#include <pybind11/stl.h>

#include <cstring>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/com/objidl.h"
#include "platform/io/byte_source.h"
#include "python/call_scope.h"
#include "videoinfom/info_record.h"
#include "videoinfom/videoinfom.h"

namespace py = pybind11;

namespace {

using Result = std::tuple<bool, int, std::string, py::bytes>;

mp::io::Options OptionsOf(std::optional<double> budget, std::optional<double> connectTimeout,
                          std::optional<double> timeout, const std::vector<std::string>& headers,
                          bool insecure) {
  mp::io::Options o = mp::io::CurrentOptions();
  if (budget) {
    if (!(*budget >= 1) || *budget > 1e15)
      throw py::value_error("budget must be a number of bytes");
    o.budgetBytes = static_cast<uint64_t>(*budget);
  }
  if (connectTimeout) {
    if (!(*connectTimeout > 0) || *connectTimeout > 1e6)
      throw py::value_error("connect_timeout must be a number of seconds above 0");
    o.connectTimeoutSeconds = *connectTimeout;
  }
  if (timeout) o.timeoutSeconds = *timeout;
  for (const std::string& h : headers) {
    if (!mp::io::IsHeaderLine(h))
      throw py::value_error("a header is 'Name: value'");  // never the value: it may be secret
    o.headers.push_back(h);
  }
  o.insecure = insecure;
  return o;
}

// Probes name (a path, a URL, or the file object's own name under a reader) with the options.
Result ProbeWith(const std::string& name, const mp::io::Options& options,
                 std::optional<mp::io::ReaderCallbacks> reader) {
  mp::InfoResult r;
  std::string record;
  {
    py::gil_scoped_release unlocked;
    WithCom([&] {
      mp::io::ScopedOptions scoped(options);
      std::optional<mp::io::ScopedReader> as;
      if (reader) as.emplace(name, *reader);
      TQXVideoInfo vi(nullptr);
      r = mp::ProbeInfo(name, vi);
      record = mp::InfoJson(name, r, vi);
    });
  }
  return {r.read, r.errorNumber, r.error, py::bytes(record)};
}

// (read, errno, reason, record) of a path or URL, with the remote reads' keywords.
Result ProbeRemote(const std::string& path, std::optional<double> budget,
                   std::optional<double> connectTimeout, std::optional<double> timeout,
                   const std::vector<std::string>& headers, bool insecure) {
  return ProbeWith(path, OptionsOf(budget, connectTimeout, timeout, headers, insecure), {});
}

// The same of a binary file object: read through read(n) (readinto when it has one), and
// seek/tell when seekable() says so. The GIL is taken around each of its calls only. hint is
// a name whose extension tells the container, as a file's name does.
Result ProbeFile(py::object file, const std::string& hint, std::optional<double> budget,
                 std::optional<double> connectTimeout, std::optional<double> timeout,
                 const std::vector<std::string>& headers, bool insecure) {
  mp::io::Options options = OptionsOf(budget, connectTimeout, timeout, headers, insecure);
  bool seekable = false;
  int64_t size = -1;
  if (py::hasattr(file, "seek") && py::hasattr(file, "tell")) {
    seekable = py::hasattr(file, "seekable") ? file.attr("seekable")().cast<bool>() : true;
  }
  if (seekable) {
    try {
      size = file.attr("seek")(0, 2).cast<int64_t>();
      file.attr("seek")(0);
    } catch (const py::error_already_set&) {
      seekable = false;
      size = -1;
    }
  }
  mp::io::ReaderCallbacks cb;
  cb.size = size;
  // A Python error inside a read ends the probe's reading; the first one is raised after it.
  auto failure = std::make_shared<std::optional<py::error_already_set>>();
  // The callbacks hold the object as a handle: they are copied where the GIL is not held, and
  // the caller's reference keeps the object alive for the call.
  py::handle object = file;
  cb.read = [object, failure](void* buf, size_t n) -> int64_t {
    py::gil_scoped_acquire locked;
    py::handle file = object;
    try {
      py::object got = file.attr("read")(n);
      if (got.is_none()) return 0;  // a non-blocking stream with nothing now: taken as its end
      py::buffer_info info = py::buffer(got).request();
      size_t len = static_cast<size_t>(info.size * info.itemsize);
      if (len > n) len = n;
      std::memcpy(buf, info.ptr, len);
      return static_cast<int64_t>(len);
    } catch (py::error_already_set& e) {
      if (!*failure) failure->emplace(std::move(e));
      return -1;
    }
  };
  if (seekable)
    cb.seek = [object, failure](uint64_t offset) {
      py::gil_scoped_acquire locked;
      py::handle file = object;
      try {
        file.attr("seek")(offset);
        return true;
      } catch (py::error_already_set& e) {
        if (!*failure) failure->emplace(std::move(e));
        return false;
      }
    };
  // A name of the reader's own that no path can be: no file of the system is ever opened for it.
  Result r = ProbeWith("\x01" + hint, options, cb);
  cb = {};
  if (*failure) {
    py::error_already_set e = std::move(**failure);
    failure->reset();
    throw e;
  }
  return r;
}

// The s3:// names below a prefix, sorted by key; raises OSError with the store's reason.
std::vector<std::string> ListObjects(const std::string& prefix) {
  std::vector<std::string> names;
  std::string problem;
  bool ok;
  {
    py::gil_scoped_release unlocked;
    ok = mp::io::ListObjects(prefix, &names, &problem);
  }
  if (!ok) {
    PyErr_SetString(PyExc_OSError, problem.c_str());
    throw py::error_already_set();
  }
  return names;
}

}  // namespace

void AddRemoteFunctions(py::module_& m) {
  m.def("list_objects", &ListObjects, py::arg("prefix"),
        "list_objects(prefix) -> the s3:// names below an s3://BUCKET/PREFIX/, sorted by key.");
  m.def("probe_remote", &ProbeRemote, py::arg("path"), py::arg("budget"),
        py::arg("connect_timeout"), py::arg("timeout"), py::arg("headers"), py::arg("insecure"),
        "probe_remote(path, budget, connect_timeout, timeout, headers, insecure) -> as probe().");
  m.def("probe_file", &ProbeFile, py::arg("file"), py::arg("hint"), py::arg("budget"),
        py::arg("connect_timeout"), py::arg("timeout"), py::arg("headers"), py::arg("insecure"),
        "probe_file(file, hint, ...) -> as probe(), of a binary file object.");
}
