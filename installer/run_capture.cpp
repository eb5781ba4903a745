#include "installer/run_capture.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "installer/win_path.h"

extern char** environ;

namespace pkgsetup {
namespace {

// The compiler's console output is read in chunks of this size.
constexpr size_t kChunk = 2400;

// Reads what the pipe holds now; false once the write end is closed everywhere.
bool DrainAvailable(int fd, std::string& out) {
  char buf[kChunk];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      // The console text of a Windows program reaches a pipe as its bytes; the IDEs' compilers
      // write ASCII, and this machine's 8-bit text is UTF-8, so no conversion is made.
      out.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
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

}  // namespace

CaptureResult RunAndCapture(Host& host, std::string_view command_line,
                            std::string_view working_folder) {
  CaptureResult result;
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

  std::vector<char*> cargv;
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  std::vector<char*> cenv;
  for (std::string& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  char** envp = through_wine ? cenv.data() : environ;

  pid_t pid = 0;
  int rc = program.find('/') != std::string::npos
               ? posix_spawn(&pid, program.c_str(), actions.get(), nullptr, cargv.data(), envp)
               : posix_spawnp(&pid, program.c_str(), actions.get(), nullptr, cargv.data(), envp);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return result;
  }
  fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);

  // Drained while the child runs, so that a compiler writing more than the pipe holds is never
  // blocked; the window's messages are handled at least every 100 ms.
  bool open = true;
  int status = 0;
  for (;;) {
    pollfd p{fds[0], POLLIN, 0};
    if (open) {
      if (poll(&p, 1, 100) > 0) open = DrainAvailable(fds[0], result.output);
    } else {
      poll(nullptr, 0, 100);
    }
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) {
      status = -1;
      break;
    }
    if (host.pump) host.pump();
  }
  // A process the child left behind may still hold the pipe: read what is there, do not wait.
  if (open) DrainAvailable(fds[0], result.output);
  close(fds[0]);
  result.success = status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return result;
}

}  // namespace pkgsetup
