// What each call of the extension module needs around the library's work: the object system
// initialised on the calling thread, and the work off the process's main thread. Header-only,
// for the module's source files.
#pragma once

#include <unistd.h>

#include <exception>
#include <system_error>
#include <thread>

#include "platform/com/com.h"

namespace {

// The object system for one call. A Python thread may be any thread, made by any library, and
// the library needs the object system initialised on it; the count nests, so a thread that
// did so already keeps its own.
class ComScope {
 public:
  ComScope() : ok_(CoInitialize(nullptr) >= 0) {}
  ~ComScope() {
    if (ok_) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  bool ok_;
};

// Runs work on a thread of its own when the caller is the process's main thread. A probe
// allocates and frees decoder contexts of hundreds of kilobytes; in the main thread's heap,
// which glibc gives back to the system as soon as its top is free, each file pays again for the
// pages (three times the processor time of a probe). Another thread's heap keeps them, and
// only the kit's own memory is kept so, not the interpreter's (the tool sets the whole process
// so instead, which a library may not do to its host).
template <class Work>
void OffMainThread(Work&& work) {
  if (::gettid() != ::getpid()) {
    work();
    return;
  }
  std::exception_ptr error;
  try {
    std::thread([&] {
      try {
        work();
      } catch (...) {
        error = std::current_exception();
      }
    }).join();
  } catch (const std::system_error&) {
    work();  // no thread to be had: the probe is slower, not lost
  }
  if (error) std::rethrow_exception(error);
}

}  // namespace
