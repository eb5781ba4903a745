// A shared library opened with dlopen when it is first asked for, with local symbols: the kit's
// wrappers of libraries that only some inputs need (libcurl, libdvdread, libsqlite3) keep them
// from being loaded and bound at every start, and a host's own copy is neither interposed nor
// disturbed. Header-only; make one static instance per library, the first call opens it.
#pragma once

#include <dlfcn.h>

#include <string>

namespace mp {

class OnDemandLibrary {
 public:
  explicit OnDemandLibrary(const char* soname) : handle_(::dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {
    if (!handle_) {
      const char* why = ::dlerror();
      problem_ = why ? why : std::string(soname) + " cannot be loaded";
    }
  }
  OnDemandLibrary(const OnDemandLibrary&) = delete;
  OnDemandLibrary& operator=(const OnDemandLibrary&) = delete;

  // Why the library could not be opened; null when it is open.
  const char* Problem() const { return handle_ ? nullptr : problem_.c_str(); }

  // The library's own function NAME, or null when the library or the name is missing.
  template <typename Fn>
  Fn Find(const char* name) const {
    return handle_ ? reinterpret_cast<Fn>(::dlsym(handle_, name)) : nullptr;
  }

 private:
  void* handle_;
  std::string problem_;
};

}  // namespace mp
