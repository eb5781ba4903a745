/*
 * Runs the servers' script as a child process and talks to it over two pipes. Start() forks, then
 * reads "KEY VALUE" lines from the script's output into the value map until it says "ready", gives
 * a reason why not, ends, or runs out of time. Closing the other pipe, the script's input, asks it
 * to end; Stop() does that, waits, kills if it must and clears the map. Requests() finds the
 * access log through the same map, so it has to be called before Stop().
 */
#include "tests/support/test_servers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sstream>

#include "tests/support/test_support.h"

namespace mp::testing {
namespace {

// How long the servers may take to come up (the S3 bucket is filled first) and to go.
constexpr auto kStartLimit = std::chrono::seconds(120);
// Applies to each of the two waits in Stop(), so stopping can take up to 40 s.
constexpr auto kStopLimit = std::chrono::seconds(20);

std::string ServersScript() {
  const char* src = std::getenv("MP_SOURCE_DIR");
  return std::string(src ? src : ".") + "/tests/servers/servers.py";
}

std::string Python() {
  // The fixed path comes first, whatever PATH holds; the bare name is left for execvp to look up.
  return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

// Waits for pid to end, at most limit; true when it did.
bool WaitFor(pid_t pid, std::chrono::steady_clock::duration limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    // waitpid gives 0 while the process runs. An error other than an interruption, such as no such
    // child, also counts as ended, since there is nothing left to wait for.
    if (r == pid || (r < 0 && errno != EINTR)) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    ::usleep(20 * 1000);
  }
}

}  // namespace

TestServers::~TestServers() {
  Stop();
}

std::string TestServers::Start(const std::string& mediaDir, bool s3) {
  // A second Start() ends the earlier servers first; their process and pipe would otherwise be
  // lost when the members are overwritten.
  Stop();
  int in[2], out[2];
  // Close-on-exec keeps the script from inheriting spare pipe ends. If it held a copy of in[1], it
  // would never see its input end. The copies that dup2 makes in the child do not carry the flag.
  if (::pipe2(in, O_CLOEXEC) != 0) return "no pipe";
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return "no pipe";
  }
  std::vector<std::string> words{Python(), ServersScript(), mediaDir};
  if (s3) words.push_back("--s3");
  // The pointers refer into words, which therefore must not change after this. It is built before
  // the fork, so the child has nothing to allocate.
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  // Taken before the fork so that the child can tell whether its parent died before the death
  // signal was set up; that signal would then never come.
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    // Ends with the test, however the test ends: SIGTERM lets it stop its servers.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(1);
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  if (pid_ < 0) {
    ::close(in[1]);
    ::close(out[0]);
    return "cannot fork";
  }
  input_ = in[1];

  // Its "KEY VALUE" lines, up to "ready", within the bounded start time.
  std::string buffer, why;
  bool ready = false;
  const auto end = std::chrono::steady_clock::now() + kStartLimit;
  while (!ready && why.empty()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      why = "the test servers did not start in time";
      break;
    }
    pollfd p{out[0], POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    char chunk[4096];
    // n is 0 when poll timed out or failed, and also when the script closed its output; r tells
    // the time-out from the other two below.
    const ssize_t n = r > 0 ? ::read(out[0], chunk, sizeof chunk) : 0;
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      why = r == 0 ? "the test servers did not start in time" : "the test servers failed to start";
      break;
    }
    buffer.append(chunk, static_cast<size_t>(n));
    size_t nl;
    // One read may bring several lines or a part of one; an unfinished line stays in the buffer
    // for the next read.
    while ((nl = buffer.find('\n')) != std::string::npos) {
      const std::string line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      if (line == "ready") {
        ready = true;
      } else if (line.rfind("unavailable ", 0) == 0) {
        // 12 is the length of "unavailable " with its space; the rest of the line is the reason.
        why = line.substr(12);
      } else if (const auto sp = line.find(' '); sp != std::string::npos) {
        // Split at the first space, so a value may itself contain spaces.
        values_[line.substr(0, sp)] = line.substr(sp + 1);
      }
    }
  }
  ::close(out[0]);
  // Ends a script that is still running and drops the values it had already given, so a failed
  // start leaves nothing behind.
  if (!ready) Stop();
  return why;
}

void TestServers::Stop() {
  if (input_ >= 0) {
    ::close(input_);
    input_ = -1;
  }
  if (pid_ > 0) {
    // The script gets time to shut down its servers by itself; SIGKILL, which leaves it no chance
    // to clean up, is the last resort.
    if (!WaitFor(pid_, kStopLimit)) {
      ::kill(pid_, SIGKILL);
      WaitFor(pid_, kStopLimit);
    }
    pid_ = -1;
  }
  values_.clear();
}

std::string TestServers::operator[](const std::string& key) const {
  // A lookup with find, because the map's own operator[] would add the missing key and cannot be
  // used on a const object.
  const auto it = values_.find(key);
  return it == values_.end() ? std::string() : it->second;
}

std::vector<TestServers::Request> TestServers::Requests() const {
  std::vector<Request> all;
  for (const auto& line : Lines(Slurp((*this)["access_log"]))) {
    std::vector<std::string> f;
    std::stringstream s(line);
    for (std::string field; std::getline(s, field, '\t');) f.push_back(field);
    // Fields are separated by tabs and the last one used is the eleventh, f[10]. A shorter line,
    // such as one not yet written to its end, is passed over.
    if (f.size() < 11) continue;
    Request r;
    r.status = std::atoi(f[4].c_str());
    r.bytes = std::atoll(f[5].c_str());
    r.bodyBytes = std::atoll(f[6].c_str());
    r.seconds = std::atof(f[7].c_str());
    r.method = f[8];
    r.uri = f[9];
    r.range = f[10];
    all.push_back(std::move(r));
  }
  return all;
}

}  // namespace mp::testing
