// What each call of the extension module needs around the library's work: the object system
// initialised, and the work of calls from the process's main thread on one kept thread.
// Header-only, for the module's source files.
#pragma once

#include <unistd.h>

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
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

// One thread, kept for the calls made on the process's main thread, with the object system
// initialised on it once. A thread started for every call would pay for its start and for a
// heap of its own each time; the main thread's own heap is the interpreter's. The thread is
// started at the first call and never ended (it waits, idle, until the process exits); a
// forked child starts its own. Only the main thread hands it work, one call at a time.
class KeptThread {
 public:
  // Runs work there and waits for it; false when no thread can be had.
  bool Run(const std::function<void()>& work) {
    std::unique_lock lock(mutex_);
    if (!started_) {
      try {
        std::thread([this] { Serve(); }).detach();
      } catch (const std::system_error&) {
        return false;
      }
      started_ = true;
    }
    work_ = &work;
    wake_.notify_one();
    wake_.wait(lock, [this] { return work_ == nullptr; });
    return true;
  }

 private:
  void Serve() {
    CoInitialize(nullptr);
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return work_ != nullptr; });
      (*work_)();
      work_ = nullptr;
      wake_.notify_one();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  const std::function<void()>* work_ = nullptr;
  bool started_ = false;
};

// The kept thread of this process, made on first use and never destroyed: it may still wait
// on it while the interpreter's exit runs destructors.
KeptThread& MainThreadsHelper() {
  static pid_t owner = 0;
  static KeptThread* kept = nullptr;
  if (owner != ::getpid()) {  // first use, or a child forked from a process that had one
    owner = ::getpid();
    kept = new KeptThread;
  }
  return *kept;
}

// Runs work with the object system initialised: on the kept thread when the caller is the
// main thread, otherwise on the calling thread, which initialises it for the call.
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
  if (::gettid() != ::getpid() || !MainThreadsHelper().Run(guarded)) {
    ComScope com;
    guarded();
  }
  if (error) std::rethrow_exception(error);
}

}  // namespace
