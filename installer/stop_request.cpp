#include "installer/stop_request.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <string>

namespace pkgsetup {
namespace {

std::atomic<int> g_signal{0};
std::atomic<int> g_wake_read{-1};
std::atomic<int> g_wake_write{-1};

void Wake() {
  const int fd = g_wake_write.load();
  if (fd < 0) return;
  const int saved = errno;
  const char c = 1;
  // The pipe is non-blocking: when it is full, a reader has something to see already.
  (void)!write(fd, &c, 1);
  errno = saved;
}

void OnStopSignal(int signal_number) {
  int none = 0;
  g_signal.compare_exchange_strong(none, signal_number);
  Wake();
}

std::string SignalName(int signal_number) {
  const char* abbrev = sigabbrev_np(signal_number);
  return abbrev != nullptr ? std::string("SIG") + abbrev : std::to_string(signal_number);
}

}  // namespace

RunInterrupted::RunInterrupted(int signal_number)
    : std::runtime_error("Interrupted by " + SignalName(signal_number)), signal_(signal_number) {}

void InstallStopHandlers() {
  if (g_wake_read.load() < 0) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      g_wake_read = fds[0];
      g_wake_write = fds[1];
    }
  }
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  // Restarted calls keep plain reads and writes simple; every wait of a run looks at the request
  // at least every 100 ms and the wake pipe ends a poll at once.
  sa.sa_flags = SA_RESTART;
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &sa, nullptr);
}

void RequestStop(int signal_number) {
  OnStopSignal(signal_number);
}

int StopSignal() {
  return g_signal.load();
}

int StopWakeFd() {
  return g_wake_read.load();
}

void ThrowIfStopRequested() {
  if (const int s = StopSignal(); s != 0) throw RunInterrupted(s);
}

void ClearStopRequest() {
  g_signal = 0;
  if (const int fd = g_wake_read.load(); fd >= 0) {
    char buf[64];
    while (read(fd, buf, sizeof buf) > 0) {
    }
  }
}

}  // namespace pkgsetup
