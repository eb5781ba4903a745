/*
 * Ends the process from a SIGALRM handler when a real-time timer runs out, after writing two texts
 * stored beforehand.
 */
#include "tools/watchdog.h"

#include <sys/time.h>
#include <unistd.h>

#include <cmath>
#include <csignal>

namespace mp::tool {

namespace {

// Set before the clock starts and left alone while it runs: the handler only reads them.
std::string g_out, g_err;

void WriteAll(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    // A failed write drops the rest of the text, so the handler still reaches _exit.
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void OnAlarm(int) {
  WriteAll(STDOUT_FILENO, g_out);
  WriteAll(STDERR_FILENO, g_err);
  ::_exit(1);
}

}  // namespace

void ArmWatchdog(double seconds, std::string out, std::string err) {
  g_out = std::move(out);
  g_err = std::move(err);
  struct sigaction act {};
  act.sa_handler = OnAlarm;
  sigemptyset(&act.sa_mask);
  ::sigaction(SIGALRM, &act, nullptr);
  itimerval t{};
  double whole = std::floor(seconds);
  t.it_value.tv_sec = static_cast<time_t>(whole);
  t.it_value.tv_usec = static_cast<suseconds_t>((seconds - whole) * 1e6);
  // A zero it_value would disarm the timer, so a limit below one microsecond becomes one.
  if (t.it_value.tv_sec == 0 && t.it_value.tv_usec == 0) t.it_value.tv_usec = 1;
  ::setitimer(ITIMER_REAL, &t, nullptr);
}

void DisarmWatchdog() {
  itimerval off{};
  ::setitimer(ITIMER_REAL, &off, nullptr);
  // Comes after the timer is stopped, since the default action of SIGALRM ends the process.
  std::signal(SIGALRM, SIG_DFL);
}

}  // namespace mp::tool
