#include "installer/run_capture.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <vector>

#include "installer/oem_text.h"
#include "installer/stop_request.h"
#include "installer/win_path.h"

extern char** environ;

namespace pkgsetup {
namespace {

// The compiler's console output is read in chunks of this size.
constexpr size_t kChunk = 2400;
// At most this much is read before the window gets its turn again, so that a compiler that
// writes fast neither starves the window nor shows its output only at the end.
constexpr size_t kReadPerTurn = 256 * 1024;
// How long a stopped compiler may take to end on SIGTERM before its group gets SIGKILL.
constexpr auto kTermGrace = std::chrono::seconds(2);

enum class PipeState { kOpen, kClosed };

// Reads what the pipe holds now, up to kReadPerTurn; kClosed once the write end is closed
// everywhere.
PipeState DrainAvailable(int fd, CodePageDecoder& decoder,
                         const std::function<void(std::string_view)>& sink) {
  char buf[kChunk];
  size_t total = 0;
  while (total < kReadPerTurn) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      total += static_cast<size_t>(n);
      const std::string text = decoder.Feed(std::string_view(buf, static_cast<size_t>(n)));
      if (!text.empty()) sink(text);
      continue;
    }
    if (n == 0) return PipeState::kClosed;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? PipeState::kOpen : PipeState::kClosed;
  }
  return PipeState::kOpen;
}

bool Exited(pid_t pid) {
  siginfo_t info{};
  // WNOWAIT keeps the child a zombie, so that its group's number stays reserved for killpg.
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

// Ends the compiler and everything it started in its group, and reaps it.
void StopGroup(pid_t pid) {
  killpg(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + kTermGrace;
  while (!Exited(pid) && std::chrono::steady_clock::now() < deadline) {
    poll(nullptr, 0, 20);
  }
  // Whatever ignored SIGTERM, or outlived the leader, goes now.
  killpg(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() {
    posix_spawnattr_init(&attr_);
    // A group of its own, so that a stop reaches whatever the compiler starts; the signals the
    // installer catches or a shell made it ignore are the child's defaults again.
    posix_spawnattr_setpgroup(&attr_, 0);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT}) sigaddset(&defaults, s);
    posix_spawnattr_setsigdefault(&attr_, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setflags(
        &attr_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attr_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

}  // namespace

CaptureResult RunAndCapture(Host& host, std::string_view command_line,
                            std::string_view working_folder,
                            const std::function<void(std::string_view)>& on_output) {
  CaptureResult result;
  ThrowIfStopRequested();
  std::vector<std::string> args = SplitWindowsCommandLine(command_line);
  if (args.empty() || args[0].empty()) return result;

  std::vector<std::string> argv;
  std::vector<std::string> env;
  const bool through_wine = IsWindowsPath(args[0]);
  if (through_wine) {
    std::string unix_program = host.prefix.ToUnix(args[0]);
    if (unix_program.empty()) return result;
    argv.push_back(host.wine_program);
    argv.push_back(unix_program);
    // The compiler must see the prefix whose drives named its paths.
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::string_view(*e).rfind("WINEPREFIX=", 0) != 0) env.emplace_back(*e);
    }
    env.push_back("WINEPREFIX=" + host.prefix.dir());
  } else {
    argv.push_back(args[0]);
  }
  argv.insert(argv.end(), args.begin() + 1, args.end());

  std::string program = argv[0];
  // A relative program path means the installer's folder, not the child's working folder.
  if (program.find('/') != std::string::npos && program[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) != nullptr) program = std::string(cwd) + "/" + program;
  }

  std::string dir;
  if (!working_folder.empty()) {
    dir = host.prefix.ToUnix(working_folder);
    if (dir.empty()) return result;
  }

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return result;
  SpawnActions actions;
  posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(actions.get(), fds[1], 1);
  posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0);
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(actions.get(), dir.c_str());
  SpawnAttributes attributes;

  std::vector<char*> cargv;
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  std::vector<char*> cenv;
  for (std::string& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  char** envp = through_wine ? cenv.data() : environ;

  pid_t pid = 0;
  int rc =
      program.find('/') != std::string::npos
          ? posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), cargv.data(), envp)
          : posix_spawnp(&pid, program.c_str(), actions.get(), attributes.get(), cargv.data(),
                         envp);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return result;
  }
  fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);

  // A Windows program writes in the OEM code page; a native one in this machine's UTF-8, whose
  // broken bytes are mended all the same.
  CodePageDecoder decoder(through_wine ? OemCodePageFromEnvironment() : kCodePageUtf8);
  const std::function<void(std::string_view)> sink =
      on_output ? on_output : [&](std::string_view text) { result.output.append(text); };

  // Drained while the child runs, so that a compiler writing more than the pipe holds is never
  // blocked; the window's messages are handled at least every 100 ms.
  bool open = true;
  int status = 0;
  try {
    for (;;) {
      pollfd p[2] = {{fds[0], POLLIN, 0}, {StopWakeFd(), POLLIN, 0}};
      if (open) {
        if (poll(p, 2, 100) > 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
          open = DrainAvailable(fds[0], decoder, sink) == PipeState::kOpen;
        }
      } else {
        poll(p + 1, 1, 100);
      }
      if (const int signal_number = StopSignal(); signal_number != 0) {
        StopGroup(pid);
        pid = 0;
        if (open) DrainAvailable(fds[0], decoder, sink);
        if (std::string rest = decoder.Finish(); !rest.empty()) sink(rest);
        throw RunInterrupted(signal_number);
      }
      pid_t done = waitpid(pid, &status, WNOHANG);
      if (done == pid) break;
      if (done < 0 && errno != EINTR) {
        status = -1;
        break;
      }
      if (host.pump) host.pump();
    }
  } catch (...) {
    // Nothing the installer started outlives the run that started it.
    if (pid != 0) StopGroup(pid);
    close(fds[0]);
    throw;
  }
  // A process the child left behind may still hold the pipe: read what is there, do not wait.
  while (open && DrainAvailable(fds[0], decoder, sink) == PipeState::kOpen) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || (p.revents & POLLIN) == 0) break;
  }
  close(fds[0]);
  if (std::string rest = decoder.Finish(); !rest.empty()) sink(rest);
  result.success = status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return result;
}

}  // namespace pkgsetup
