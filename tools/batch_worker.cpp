#include "tools/batch_worker.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <new>
#include <string>

#include "platform/com/com.h"
#include "tools/batch_wire.h"

namespace mp::tool {

namespace {

// What one worker may map in all. A probe of any sound file maps well under 256 MiB; a damaged
// one that asks for more in many blocks (each is bounded in the back end) fails alone, and N
// workers never take more than N times this.
constexpr uint64_t kWorkerMemory = uint64_t{1} << 30;

void CapMemory() {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer reserves terabytes of shadow memory up front.
  return;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return;
#endif
#endif
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur > kWorkerMemory) {
    limit.rlim_cur = kWorkerMemory;
    ::setrlimit(RLIMIT_AS, &limit);
  }
}

}  // namespace

// The worker: probes the files it is sent, one at a time, until the batch closes its socket.
void WorkerMain(int fd, pid_t batch, const BatchOptions& options) {
  // A batch that dies, however it dies, takes its workers with it.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != batch) ::_exit(0);
  // Ctrl+C and a hangup reach the whole process group; the batch decides what stops.
  std::signal(SIGINT, SIG_IGN);
  std::signal(SIGHUP, SIG_IGN);
  std::signal(SIGTERM, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // The list may be standard input, and only the batch writes standard output.
  int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC), out = ::open("/dev/null", O_WRONLY);
  if (in >= 0) ::dup2(in, STDIN_FILENO);
  if (out >= 0) ::dup2(out, STDOUT_FILENO);
  CapMemory();
  CoInitialize(nullptr);
  for (;;) {
    std::string path;
    if (!ReceiveRequest(fd, &path)) ::_exit(0);
    Outcome o;
    try {
      o = options.probe(path);
    } catch (const std::bad_alloc&) {
      o = options.failed(path, "out of memory (a worker may take " +
                                   std::to_string(kWorkerMemory >> 20) + " MiB)");
    } catch (const std::exception& e) {
      o = options.failed(path, e.what());
    } catch (...) {
      o = options.failed(path, "the probe failed");
    }
    if (!SendAll(fd, Answer(o))) ::_exit(0);
  }
}

}  // namespace mp::tool
