/*
 * Builds throwaway Wine prefixes from shell scripts and hand-written registry text, and runs
 * programs with their output captured. FakePrefix lays out folders, drive links and the wine
 * script inside its TempDir, then exports the environment variables through which the scripts find
 * the prefix and the record folder. WriteRegistry and PutCompiler fill that prefix, and MakeHost
 * ties a Host to it. RunProgram and ProcessGroupAlive need no prefix: one sees a child through to
 * its end, the other watches a process group in /proc.
 */
#include "installer/test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern char** environ;

namespace pkgsetup::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  // mkdtemp replaces the six X in place, so base holds the real folder name afterwards.
  std::string base = fs::temp_directory_path().string() + "/pkgsetup-test-XXXXXX";
  if (mkdtemp(base.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = base;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form keeps the destructor from throwing. Links are removed without being
  // followed, which matters because FakePrefix places a link to the root folder in here.
  fs::remove_all(path_, ec);
}

void WriteFile(const std::string& path, const std::string& content, bool executable) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  out.close();
  if (executable) chmod(path.c_str(), 0755);
}

// A file that cannot be opened gives an empty text, not an error; ProcessGroupAlive relies on this
// when a process vanishes during its scan.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Links are followed, so a link whose target is gone counts as absent.
bool Exists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

// Every CR is dropped, wherever it stands. "a\r\n\r\nb" gives "a", "" and "b"; a final line break
// adds no empty line.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else if (c != '\r') {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

namespace {

// The fake compiler. It maps the Windows paths it is given through the prefix, as Wine would.
constexpr char kFakeDcc[] = R"SH(#!/bin/sh
set -u
w2u() {
  p=$(printf '%s' "$1" | tr '\\' '/')
  case "$p" in
    [Cc]:*) printf '%s' "$WINEPREFIX/drive_c${p#??}" ;;
    [Zz]:*) printf '%s' "${p#??}" ;;
    *) printf '%s' "$p" ;;
  esac
}
opt() { sed -n "s/^$1\"\(.*\)\"\r\$/\1/p" DCC32.CFG; }
# Ignored here, so also in the sleep below: only SIGKILL ends them.
if [ -n "${FAKE_DCC_IGNORE_TERM:-}" ]; then trap '' TERM; fi
rec=${FAKE_DCC_RECORD:-}
if [ -n "$rec" ]; then
  mkdir -p "$rec"
  cp DCC32.CFG "$rec/cfg"
  printf '%s\n' "$@" > "$rec/args"
  pwd > "$rec/cwd"
  printf '%s\n' "$0" > "$rec/program"
  echo run >> "$rec/runs"
  echo $$ > "$rec/pid.tmp" && mv "$rec/pid.tmp" "$rec/pid"
fi
src=""
for a in "$@"; do src=$a; done
base=${src%.*}
suffix=$(sed -n "s/.*{\$LIBSUFFIX '\([^']*\)'}.*/\1/p" "$src" | head -n 1)
le=$(w2u "$(opt -LE)")
ln=$(w2u "$(opt -LN)")
echo "Fake compiler for $src"
i=0
while [ "$i" -lt "${FAKE_DCC_LINES:-2}" ]; do
  echo "line $i of the compiler's output, long enough to fill a pipe quickly......"
  i=$((i + 1))
done
if [ -n "${FAKE_DCC_BYTES:-}" ]; then printf "$FAKE_DCC_BYTES"; fi
if [ -n "${FAKE_DCC_CAT:-}" ]; then cat "$FAKE_DCC_CAT"; fi
if [ -n "${FAKE_DCC_SLEEP:-}" ]; then sleep "$FAKE_DCC_SLEEP"; fi
code=${FAKE_DCC_EXIT:-0}
if [ "$code" = 0 ]; then
  mkdir -p "$le" "$ln"
  : > "$le/$base$suffix.bpl"
  : > "$ln/$base.dcp"
fi
exit "$code"
)SH";

// Runs a .exe the way wine would, as far as these tests need: the program is a script.
constexpr char kFakeWine[] = R"SH(#!/bin/sh
if [ -n "${FAKE_DCC_RECORD:-}" ]; then mkdir -p "$FAKE_DCC_RECORD"; printf '%s\n' "$@" > "$FAKE_DCC_RECORD/wine-args"; fi
exec /bin/sh "$@"
)SH";

}  // namespace

FakePrefix::FakePrefix() {
  fs::create_directories(prefix() + "/dosdevices");
  fs::create_directories(drive_c() + "/users/Public/Documents");
  // The target is relative to dosdevices itself, so it resolves to pfx/drive_c.
  fs::create_symlink("../drive_c", prefix() + "/dosdevices/c:");
  fs::create_symlink("/", prefix() + "/dosdevices/z:");
  WriteFile(wine_stand_in(), kFakeWine, true);
  WriteRegistry("");
  // These settings belong to the whole process and are inherited by its children, so the
  // FakePrefix constructed last decides what the scripts see.
  setenv("FAKE_DCC_RECORD", record().c_str(), 1);
  setenv("WINEPREFIX", prefix().c_str(), 1);
}

// Each call replaces the whole file, so blocks from an earlier call are lost; empty blocks leave
// just the header.
void FakePrefix::WriteRegistry(const std::string& blocks) const {
  WriteFile(user_reg(),
            "WINE REGISTRY Version 2\n;; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\n\n"
            "#arch=win64\n\n" +
                blocks);
}

void FakePrefix::PutCompiler(const std::string& windows_folder) const {
  std::string folder = windows_folder;
  for (char& c : folder) {
    if (c == '\\') c = '/';
  }
  // Not executable: like wine, the stand-in runs it.
  WriteFile(drive_c() + "/" + folder + "/dcc32.exe", kFakeDcc, false);
}

Host FakePrefix::MakeHost() const {
  Host host(prefix(), user_reg());
  // RunAndCapture puts this program in front of the Unix path of a Windows program, so the script
  // gets dcc32.exe as its first argument and hands it to /bin/sh.
  host.wine_program = wine_stand_in();
  host.registry.wineserver_wait = std::chrono::milliseconds(300);
  return host;
}

std::string IdeBlocks(const std::string& key, const std::string& name,
                      const std::string& search_path) {
  std::string esc_key;
  // The registry text escapes each backslash by doubling it: the key A\B is written as A\\B. The
  // name parameter is inserted unescaped, so it must hold no backslash or quote.
  for (char c : key) esc_key += c == '\\' ? std::string("\\\\") : std::string(1, c);
  std::string esc_search;
  for (char c : search_path) esc_search += c == '\\' ? std::string("\\\\") : std::string(1, c);
  const std::string root = "C:\\\\IDE\\\\" + name + "\\\\";
  return "[Software\\\\" + esc_key + "] 1797307691\n#time=1dd8c49e67fab2a\n\"App\"=\"" + root +
         "Bin\\\\" + name + ".exe\"\n\"RootDir\"=\"" + root + "\"\n\n[Software\\\\" + esc_key +
         "\\\\Library] 1797307691\n#time=1dd8c49e654e458\n\"Package DCP Output\"=\"$(DELPHI)"
         "\\\\Dcp\"\n\"Package DPL Output\"=\"$(DELPHI)\\\\Bpl\"\n\"Search Path\"=\"" +
         esc_search + "\"\n\n";
}

ProcessResult RunProgram(const std::vector<std::string>& argv, int timeout_seconds,
                         const std::vector<std::string>& extra_env,
                         const std::function<void(pid_t)>& on_start) {
  ProcessResult result;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  // Errors share the pipe with normal output, so result.out holds both in the order written.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> cargv, cenv;
  std::vector<std::string> args = argv;
  for (auto& a : args) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  for (auto& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&actions);
  // While this copy of the write end stayed open, a read would never report end of file.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return result;
  }
  if (on_start) on_start(pid);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  bool killed = false;
  bool open = true;
  int status = 0;
  // Non-blocking, so that drain returns once the pipe is empty instead of hanging on a child that
  // is silent.
  fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  auto drain = [&] {
    char buf[4096];
    for (;;) {
      ssize_t n = read(fds[0], buf, sizeof buf);
      if (n > 0) {
        result.out.append(buf, static_cast<size_t>(n));
      } else {
        // Only a zero read means that the last writer has closed; an empty pipe gives -1 and
        // leaves open set.
        if (n == 0) open = false;
        return;
      }
    }
  };
  for (;;) {
    pollfd p{fds[0], POLLIN, 0};
    if (open && poll(&p, 1, 200) > 0) drain();
    // With the pipe closed there is nothing to poll, so a nap keeps the loop from spinning until
    // the child ends.
    if (!open) usleep(50000);
    // A daemon the child started (a wineserver) may keep the pipe open: stop at the child's end.
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    if (!killed && std::chrono::steady_clock::now() > deadline) {
      // The loop goes on after the kill, since waitpid must still reap the child.
      kill(pid, SIGKILL);
      killed = true;
    }
  }
  // Picks up what the child wrote between the last drain and its end.
  if (open) drain();
  close(fds[0]);
  // An exit code of 3 gives 3, death by a signal gives -1 and a timeout gives -2. A program that
  // could not be started also leaves -1, the default.
  result.status = killed ? -2 : (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  return result;
}

bool ProcessGroupAlive(pid_t pgid, int wait_seconds) {
  auto alive = [pgid] {
    for (const auto& e : fs::directory_iterator("/proc")) {
      const std::string name = e.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      // pid (comm) state ppid pgrp ...; comm may hold blanks and parentheses.
      const std::string stat = ReadFile(e.path().string() + "/stat");
      // The last parenthesis ends comm even if the name contains one: "42 (a) b) S 1 40" leaves "
      // S 1 40", read as state S, parent 1 and group 40.
      const size_t close = stat.rfind(')');
      if (close == std::string::npos) continue;
      char state = 0;
      long ppid = 0, pgrp = 0;
      if (std::sscanf(stat.c_str() + close + 1, " %c %ld %ld", &state, &ppid, &pgrp) != 3) continue;
      if (pgrp == pgid && state != 'Z' && state != 'X') return true;
    }
    return false;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(wait_seconds);
  // The scan comes before the deadline test, so even a wait of 0 seconds looks at least once.
  while (alive()) {
    if (std::chrono::steady_clock::now() > deadline) return true;
    usleep(50000);
  }
  return false;
}

// Fixed when the tests are compiled, so a moved build folder needs a rebuild.
std::string BuildDir() {
  return PKGSETUP_BUILD_DIR;
}

std::string SourceDir() {
  return PKGSETUP_SOURCE_DIR;
}

}  // namespace pkgsetup::testing
