// Stopping a run from outside: SIGINT, SIGTERM and SIGHUP (or the window's own close) leave a
// request that the run notices while it waits for the compiler or for Wine, and between entries.
// Process-wide; the signal handlers only set it and wake a pipe, so any thread may read it.
#pragma once

#include <stdexcept>

namespace pkgsetup {

// Raised where a run notices the request; the run then unwinds without finishing its step.
class RunInterrupted : public std::runtime_error {
 public:
  explicit RunInterrupted(int signal_number);
  int signal_number() const { return signal_; }
  // The exit status of a program that a signal stopped: 128 and the signal's number.
  int exit_status() const { return 128 + signal_; }

 private:
  int signal_;
};

// Catches SIGINT, SIGTERM and SIGHUP from now on. Called once by each program's main.
void InstallStopHandlers();
// As if `signal_number` had arrived.
void RequestStop(int signal_number);
// The signal that asked for the stop; 0 while none did.
int StopSignal();
// Readable once a stop is asked for; -1 until InstallStopHandlers ran.
int StopWakeFd();
void ThrowIfStopRequested();
// Forgets a request, for a test that goes on in the same process.
void ClearStopRequest();

}  // namespace pkgsetup
