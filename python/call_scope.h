// What each call of the extension module needs around the library's work: the object system
// initialised on the thread that calls.
// Header-only, for the module's source files.
#pragma once

#include <unistd.h>

#include <exception>
#include <functional>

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

// Runs work with the object system initialised. The process's main thread initialises it once
// and keeps it (a forked child again for itself): its calls are the many small ones of a
// script, and the work runs right there, without handing it to another thread and back. The
// module keeps freed memory in the heap (malloc's thresholds, set at import), so the main
// thread's heap does not give the decoders' pages back after every file. Any other thread
// initialises it for the call; the count nests, so a thread that did so already keeps its own.
template <class Work>
void WithCom(Work&& work) {
  std::exception_ptr error;
  std::function<void()> guarded = [&] {
    try {
      work();
    } catch (...) {
      error = std::current_exception();
    }
  };
  if (::gettid() == ::getpid()) {
    static pid_t initialised = 0;
    if (initialised != ::getpid() && CoInitialize(nullptr) >= 0) initialised = ::getpid();
    guarded();
  } else {
    ComScope com;
    guarded();
  }
  if (error) std::rethrow_exception(error);
}

}  // namespace
