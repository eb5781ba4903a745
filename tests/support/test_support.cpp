/*
 * Helpers for tests that run programs and read files. ToolProcess starts a program with its output
 * sent to files in a temporary folder; Finish() waits for it and reads those files back, and the
 * destructor kills what still runs and removes the folder. RunProgram() joins the two steps and
 * adds input text, and RunWithoutOverride() builds on it for tests where file permissions must
 * hold even for root. The rest finds test media and splits or reads text.
 */
#include "tests/support/test_support.h"

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace mp::testing {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  // A file that cannot be opened yields no characters, so the result is empty and no error is
  // raised.
  s << in.rdbuf();
  return s.str();
}

std::string Media(const std::string& name) {
  const char* dir = std::getenv("MP_TEST_MEDIA");
  return std::string(dir ? dir : "tests/media") + "/" + name;
}

UnreadableCopy::UnreadableCopy(const std::string& name) {
  std::string tmpl = "/tmp/mp-unreadable-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) return;
  // Set before the steps that can fail, so that the destructor removes the folder in any case;
  // path_ stays empty unless all of them succeed.
  dir_ = tmpl;
  const std::string path = dir_ + "/" + std::filesystem::path(name).filename().string();
  std::error_code e;
  // mkdtemp makes the folder with mode 0700. It is opened to 0755 so that other users can enter it
  // and it is the file's own mode, 0, that refuses them.
  if (::chmod(dir_.c_str(), 0755) != 0 || !std::filesystem::copy_file(Media(name), path, e) ||
      ::chmod(path.c_str(), 0) != 0)
    return;
  path_ = path;
}

UnreadableCopy::~UnreadableCopy() {
  std::error_code e;
  // The overload with an error code does not throw on a failed removal, which matters in a
  // destructor.
  if (!dir_.empty()) std::filesystem::remove_all(dir_, e);
}

ToolProcess::ToolProcess() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "mp-run-XXXXXX").string();
  if (::mkdtemp(tmpl.data())) dir_ = tmpl;
}

ToolProcess::~ToolProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    // Reaps the killed process, so that it is gone before its folder is removed.
    Finish();
  }
  if (!dir_.empty()) std::filesystem::remove_all(dir_);
}

// Takes over in and closes it, whether or not the program starts; errFd stays the caller's. With
// errFd given, no error file is written and Finish() finds no error text.
pid_t ToolProcess::Start(const std::string& program, const std::vector<std::string>& args, int in,
                         int errFd) {
  posix_spawn_file_actions_t io;
  posix_spawn_file_actions_init(&io);
  if (in >= 0) {
    posix_spawn_file_actions_adddup2(&io, in, STDIN_FILENO);
  } else {
    // Without input the program reads an immediate end of file and cannot wait on the test's own
    // terminal.
    posix_spawn_file_actions_addopen(&io, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  // Output goes to a file and not a pipe: a pipe that nobody reads while Finish() waits would fill
  // up and block the program.
  posix_spawn_file_actions_addopen(&io, STDOUT_FILENO, OutPath().c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (errFd >= 0) {
    posix_spawn_file_actions_adddup2(&io, errFd, STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&io, STDERR_FILENO, ErrPath().c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // Without the temporary folder there is nowhere to put the output, so nothing is started and the
  // result is -1. posix_spawnp returns its error number directly, 0 for success.
  if (dir_.empty() || posix_spawnp(&pid, program.c_str(), &io, nullptr, argv.data(), environ) != 0)
    pid = -1;
  posix_spawn_file_actions_destroy(&io);
  if (in >= 0) ::close(in);
  pid_ = pid;
  return pid;
}

ToolRun ToolProcess::Finish() {
  ToolRun r;
  if (pid_ > 0) {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // An exit code is given as it is and a signal as its negative number: a program ended by
    // SIGKILL gives -9.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }
  // Forgotten once reaped, because the system may reuse the number and the destructor would then
  // kill a stranger.
  pid_ = -1;
  r.out = Slurp(OutPath());
  r.err = Slurp(ErrPath());
  return r;
}

ToolRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::string& input) {
  ToolProcess p;
  // Stays -1 for an empty input, and Start() then uses /dev/null.
  int in = -1;
  if (!input.empty()) {
    // Through a file, so that a program that reads it all at once or in pieces sees the same.
    char tmpl[] = "/tmp/mp-input-XXXXXX";
    in = ::mkstemp(tmpl);
    if (in >= 0) {
      ::unlink(tmpl);
      // write may take less than it is offered, so the loop goes on from the bytes already
      // written.
      for (size_t done = 0; done < input.size();) {
        ssize_t n = ::write(in, input.data() + done, input.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      ::lseek(in, 0, SEEK_SET);
    }
  }
  p.Start(program, args, in);
  return p.Finish();
}

std::optional<ToolRun> RunWithoutOverride(const std::string& program,
                                          const std::vector<std::string>& args) {
  // Permissions already bind an ordinary user, so the program can run directly.
  if (::geteuid() != 0) return RunProgram(program, args);
  // These two capabilities let root read files against their mode. Taken out of the bounding set,
  // they are not gained again when the program is executed.
  const char* drop = "--bounding-set=-dac_override,-dac_read_search";
  // Tried first on "true", so that a setpriv that is absent or not permitted gives nullopt and is
  // not mistaken for a failure of the program itself.
  if (std::system((std::string("setpriv ") + drop + " true >/dev/null 2>&1").c_str()) != 0)
    return std::nullopt;
  std::vector<std::string> all{drop, program};
  all.insert(all.end(), args.begin(), args.end());
  return RunProgram("setpriv", all);
}

std::string RealCorpus() {
  // A variable that is set but empty counts as unset, here and for the two below.
  if (const char* d = std::getenv("MP_REAL_CORPUS"); d && *d) return d;
  if (const char* d = std::getenv("XDG_CACHE_HOME"); d && *d)
    return std::string(d) + "/mediaprobe/samples";
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    // Without HOME the user database gives the home folder, and "/" stands in when it has none.
    const passwd* pw = ::getpwuid(::getuid());
    home = pw != nullptr && pw->pw_dir != nullptr ? pw->pw_dir : "/";
  }
  return std::string(home) + "/.cache/mediaprobe/samples";
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream s(text);
  // A final newline adds no empty line: "a\nb\n" gives two lines. Empty lines in between are kept.
  for (std::string l; std::getline(s, l);) lines.push_back(l);
  return lines;
}

}  // namespace mp::testing
