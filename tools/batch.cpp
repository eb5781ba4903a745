// The scheduler of a batch: reads the list, hands files to workers (batch_worker.cpp) over the
// wire (batch_wire.cpp), keeps the reorder window and the retry queue, polls, times out, draws
// the progress line and shuts down.
#include "tools/batch.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <optional>
#include <thread>
#include <vector>

#include "platform/com/com.h"
#include "tools/batch_wire.h"
#include "tools/batch_worker.h"
#include "tools/display.h"

// Why processes and not threads: a probe that hangs (a demuxer scanning a huge broken file, a
// read stuck on a dead network mount) cannot be taken back from a thread, and FFmpeg's
// interrupt callback is asked only between reads, never inside a blocking read or a demuxer's
// own loop. A worker process is killed and replaced, and with it goes whatever it held; a
// file that crashes the demuxer costs that file only. The request and the answer of a file are
// a few hundred bytes over a socket, little beside the probe itself.

namespace mp::tool {

namespace {

double Now() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
volatile sig_atomic_t g_stop = 0;
sigset_t g_waitMask;  // the signal mask while the batch waits: the caller's, stop signals open

void OnStop(int sig) {
  g_stop = sig;
}

// A stop signal that came while the batch did not wait. ppoll lets the signals in only when
// it waits: when a descriptor is ready at once (a list that never runs dry, such as
// /dev/zero; a worker that always answers) it returns without the handler, and the signal
// stays pending under the batch's mask.
void TakePendingStop() {
  sigset_t pending;
  if (g_stop || ::sigpending(&pending) != 0) return;
  for (int sig : kStopSignals) {
    if (!sigismember(&pending, sig)) continue;
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    timespec now{};
    if (::sigtimedwait(&one, nullptr, &now) == sig) g_stop = sig;
    return;
  }
}

// A file handed to a worker: its place in the output and its name.
struct Job {
  uint64_t seq = 0;
  std::string path;
};

// Files in flight per worker: the one it probes and the next, already in its socket, so that
// it never waits for the batch to be scheduled between two files.
constexpr size_t kDepth = 2;

// The reorder window is bounded in records and in bytes (BatchOptions::windowBytes: the output
// of the results that wait for an earlier file, and the answers being read). When the bytes
// are full, the batch reads only the earliest file's answer and hands out no more files until
// that file is written: a file whose record is huge (a tag of many megabytes) cannot take the
// memory of the whole window. What it holds beyond the bound is that earliest answer and, at
// most, one read (64 KiB) of each worker's.

struct Worker {
  pid_t pid = -1;
  int fd = -1;
  std::deque<Job> jobs;  // the first is being probed
  double deadline = 0;   // of the first job, when there is a timeout
  std::string answer;    // what has come of the next answer so far
  bool paused = false;   // not read while the window is full in bytes; its clock stands still
};

class Batch {
 public:
  Batch(FileList& files, const BatchOptions& options) : files_(files), options_(options) {
    window_ = std::max<uint64_t>(256, 16 * uint64_t(options.jobs));
    progress_ = ::isatty(STDERR_FILENO) == 1;
    outputOnTerminal_ = progress_ && ::isatty(STDOUT_FILENO) == 1;
  }

  int Run();

 private:
  bool Spawn(std::string* problem);
  Worker* FreeWorker(std::string* problem);
  void Dispatch();
  void Started(Worker& w, double now);
  void Drop(Worker& w, bool kill);
  void Receive(Worker& w);
  void Settle(uint64_t seq, Outcome o);
  bool Full() const;
  bool Paused(const Worker& w) const;
  bool WriteReady();
  void Emit(const Outcome& o);
  void DrawProgress(double now);
  void ClearProgress();
  void Reap(bool wait);
  void Summary(const char* prefix);

  FileList& files_;
  const BatchOptions& options_;
  std::vector<Worker> workers_;
  std::vector<pid_t> lingering_;  // killed workers not yet reaped
  std::deque<std::optional<Outcome>> pending_;
  uint64_t written_ = 0;  // sequence number of pending_.front()
  uint64_t next_ = 0;
  uint64_t window_;
  uint64_t pendingBytes_ = 0;            // of the outcomes in pending_
  std::optional<FileList::Entry> held_;  // taken from the list, waiting for a worker
  std::deque<Job> retry_;                // queued behind a file whose worker died: they go first
  bool listWait_ = false, listEnd_ = false, listFailed_ = false;
  bool wroteOut_ = false;
  bool refused_ = false;  // take said no more
  uint64_t read_ = 0, failed_ = 0, done_ = 0;
  double start_ = 0, nextTick_ = 0;
  bool progress_ = false, outputOnTerminal_ = false;
  // (time, files done) at the last draws: the rate is that of the last seconds, so that a
  // pause (a list that came slowly, a file that took long) fades from the estimate.
  std::deque<std::pair<double, uint64_t>> samples_;
  size_t progressWidth_ = 0;  // characters of the progress line on the terminal now
};

bool Batch::Spawn(std::string* problem) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    *problem = std::strerror(errno);
    return false;
  }
  std::fflush(stdout);
  pid_t self = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    *problem = std::strerror(errno);
    ::close(sv[0]);
    ::close(sv[1]);
    return false;
  }
  if (pid == 0) {
    // Another worker's socket held open here would keep that worker from seeing its end.
    for (const Worker& w : workers_) ::close(w.fd);
    if (files_.Fd() > STDERR_FILENO) ::close(files_.Fd());
    ::close(sv[0]);
    WorkerMain(sv[1], self, options_);
  }
  ::close(sv[1]);
  Worker w;
  w.pid = pid;
  w.fd = sv[0];
  workers_.push_back(std::move(w));
  return true;
}

// A worker that can take a file now: an idle one, else a new one while there are fewer than
// asked for, else one with room in its queue. Null when none can.
Worker* Batch::FreeWorker(std::string* problem) {
  for (Worker& w : workers_)
    if (w.jobs.empty()) return &w;
  if (workers_.size() < options_.jobs && Spawn(problem)) return &workers_.back();
  for (Worker& w : workers_)
    if (w.jobs.size() < kDepth) return &w;
  return nullptr;
}

void Batch::Started(Worker& w, double now) {
  w.deadline = options_.timeoutSeconds > 0 ? now + options_.timeoutSeconds : 0;
}

// Hands files to workers while the reorder window has room: first those that were queued
// behind a file whose worker died, then the list's.
void Batch::Dispatch() {
  while (!g_stop && !refused_) {
    if (retry_.empty()) {
      if (next_ - written_ >= window_ || Full()) return;
      if (!held_) {
        if (listEnd_) return;
        FileList::Entry entry;
        FileList::Step step = files_.Next(&entry);
        listWait_ = step == FileList::Step::kWait;
        if (listWait_) return;
        if (step == FileList::Step::kEnd) {
          listEnd_ = true;
          if (!files_.Error().empty()) {
            ClearProgress();
            std::fprintf(stderr, "mediaprobe: %s: %s\n", Displayed(files_.ListName()).c_str(),
                         files_.Error().c_str());
            listFailed_ = true;
          }
          return;
        }
        if (entry.tooLong || entry.holdsNul) {
          pending_.emplace_back();
          Settle(next_++, options_.failed(entry.name, entry.tooLong ? std::strerror(ENAMETOOLONG)
                                                                    : "name holds a NUL byte"));
          continue;
        }
        held_ = std::move(entry);
      }
    }
    std::string problem;
    Worker* w = FreeWorker(&problem);
    if (!w && !workers_.empty()) return;  // the file waits for a busy worker
    Job job;
    if (!retry_.empty()) {
      job = std::move(retry_.front());
      retry_.pop_front();
    } else {
      job = {next_++, std::move(held_->name)};
      held_.reset();
      pending_.emplace_back();
    }
    if (!w) {
      // No worker at all: the file cannot wait for one.
      Settle(job.seq, options_.failed(job.path, "cannot start a worker: " + problem));
      continue;
    }
    std::string request = Request(job.path);
    if (w->jobs.empty()) Started(*w, Now());
    w->jobs.push_back(std::move(job));
    if (!SendAll(w->fd, request)) Drop(*w, false);
  }
}

std::string StopReason(int status) {
  if (WIFSIGNALED(status)) return std::string("the probe died: ") + ::strsignal(WTERMSIG(status));
  return "the probe exited with status " + std::to_string(WEXITSTATUS(status));
}

// A worker that is gone, or is to go: its file, if it had one, is failed.
void Batch::Drop(Worker& w, bool kill) {
  if (kill) ::kill(w.pid, SIGKILL);
  ::close(w.fd);
  std::string reason;
  if (kill) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", options_.timeoutSeconds);
    reason = std::string("timed out after ") + seconds + " s";
    lingering_.push_back(w.pid);
  } else {
    // It closed its end by ending, so it can be waited for; a worker that stopped on its
    // own between files has nothing to report.
    int status = 0;
    while (::waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
    }
    reason = StopReason(status);
  }
  if (!w.jobs.empty()) {
    const Job& first = w.jobs.front();
    Settle(first.seq, options_.failed(first.path, reason));
    w.jobs.pop_front();
    // The files behind it were not begun: another worker takes them, in their order.
    retry_.insert(retry_.end(), std::make_move_iterator(w.jobs.begin()),
                  std::make_move_iterator(w.jobs.end()));
    std::sort(retry_.begin(), retry_.end(),
              [](const Job& x, const Job& y) { return x.seq < y.seq; });
  }
  size_t i = static_cast<size_t>(&w - workers_.data());
  workers_.erase(workers_.begin() + static_cast<ptrdiff_t>(i));
}

void Batch::Receive(Worker& w) {
  char buf[64 * 1024];
  ssize_t n;
  do {
    n = ::read(w.fd, buf, sizeof buf);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    Drop(w, false);
    return;
  }
  w.answer.append(buf, static_cast<size_t>(n));
  while (auto o = TakeAnswer(&w.answer)) {
    if (w.jobs.empty()) break;
    Settle(w.jobs.front().seq, std::move(*o));
    w.jobs.pop_front();
    if (!w.jobs.empty()) Started(w, Now());
  }
}

void Batch::Settle(uint64_t seq, Outcome o) {
  pendingBytes_ += o.out.size() + o.err.size();
  pending_[seq - written_] = std::move(o);
}

bool Batch::Full() const {
  uint64_t bytes = pendingBytes_;
  for (const Worker& w : workers_) bytes += w.answer.size();
  return bytes >= options_.windowBytes;
}

// A worker whose answer waits while the window is full: any but the one probing the earliest
// file not yet written. (When that file waits for a worker, after one died, every worker is
// read, so that one becomes free.)
bool Batch::Paused(const Worker& w) const {
  if (!Full()) return false;
  if (!w.jobs.empty() && w.jobs.front().seq == written_) return false;
  return std::any_of(workers_.begin(), workers_.end(), [this](const Worker& x) {
    return !x.jobs.empty() && x.jobs.front().seq == written_;
  });
}

void Batch::Emit(const Outcome& o) {
  ++done_;
  ++(o.ok ? read_ : failed_);
  if (options_.take) {
    if (!refused_ && !options_.take(o)) refused_ = true;
    return;
  }
  if (!o.err.empty()) {
    ClearProgress();
    // Standard output first: a reader of both sees each error after the files before it.
    std::fflush(stdout);
    std::fwrite(o.err.data(), 1, o.err.size(), stderr);
  }
  if (o.out.empty()) return;
  if (outputOnTerminal_) ClearProgress();
  if (wroteOut_) std::fwrite(options_.separator.data(), 1, options_.separator.size(), stdout);
  std::fwrite(o.out.data(), 1, o.out.size(), stdout);
  wroteOut_ = true;
}

// Writes the outcomes that are next in order; whether it wrote one.
bool Batch::WriteReady() {
  bool wrote = false;
  while (!pending_.empty() && pending_.front()) {
    Emit(*pending_.front());
    pendingBytes_ -= pending_.front()->out.size() + pending_.front()->err.size();
    pending_.pop_front();
    ++written_;
    wrote = true;
  }
  return wrote;
}

std::string Clock(double seconds) {
  auto s = static_cast<uint64_t>(seconds + 0.5);
  char buf[32];
  if (s >= 3600)
    std::snprintf(buf, sizeof buf, "%llu:%02llu:%02llu", static_cast<unsigned long long>(s / 3600),
                  static_cast<unsigned long long>(s / 60 % 60),
                  static_cast<unsigned long long>(s % 60));
  else
    std::snprintf(buf, sizeof buf, "%llu:%02llu", static_cast<unsigned long long>(s / 60),
                  static_cast<unsigned long long>(s % 60));
  return buf;
}

constexpr double kRateSeconds = 10;

void Batch::DrawProgress(double now) {
  if (!progress_ || now < nextTick_) return;
  nextTick_ = now + 0.25;
  samples_.emplace_back(now, done_);
  while (samples_.size() > 2 && now - samples_[1].first >= kRateSeconds) samples_.pop_front();
  auto [then, doneThen] = samples_.front();
  std::string text =
      "mediaprobe: " + ProgressText(done_, files_.Total(), done_ - doneThen, now - then);
  // A line that wraps could not be drawn over; keep it inside the terminal's width.
  winsize ws{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1 && text.size() >= ws.ws_col)
    text.resize(ws.ws_col - 1u);
  size_t width = text.size();
  if (progressWidth_ > width) text += std::string(progressWidth_ - width, ' ');
  std::fflush(stdout);
  std::string line = "\r" + text;
  std::fwrite(line.data(), 1, line.size(), stderr);
  progressWidth_ = std::max(width, progressWidth_);
}

void Batch::ClearProgress() {
  if (progressWidth_ == 0) return;
  std::string blank = "\r" + std::string(progressWidth_, ' ') + "\r";
  std::fwrite(blank.data(), 1, blank.size(), stderr);
  progressWidth_ = 0;
  nextTick_ = 0;
}

void Batch::Reap(bool wait) {
  // A killed worker stuck in the kernel (a dead network mount) ends when the kernel lets it;
  // the batch does not wait for that.
  std::erase_if(lingering_, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
  if (!wait) return;
  for (Worker& w : workers_) {
    ::close(w.fd);
    if (!w.jobs.empty()) ::kill(w.pid, SIGKILL);
  }
  for (Worker& w : workers_) {
    while (::waitpid(w.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  workers_.clear();
}

void Batch::Summary(const char* prefix) {
  std::fprintf(stderr, "mediaprobe: %s%llu files read, %llu failed\n", prefix,
               static_cast<unsigned long long>(read_), static_cast<unsigned long long>(failed_));
}

int Batch::Run() {
  start_ = Now();
  nextTick_ = start_ + 1.0;  // a batch shorter than a second shows no progress
  samples_.emplace_back(start_, 0);
  for (;;) {
    // Writing makes room in the window, and a full window is the one wait that nothing
    // below would end: hand out files again until nothing more can be written.
    do {
      Dispatch();
    } while (WriteReady() && !g_stop && !refused_);
    if (g_stop || refused_) break;
    if (listEnd_ && !held_ && retry_.empty() && pending_.empty()) break;

    double now = Now();
    double wake = progress_ ? std::max(nextTick_, now) : -1;
    std::vector<pollfd> fds;
    for (Worker& w : workers_) {
      bool paused = Paused(w);
      if (w.paused && !paused) Started(w, now);  // its time runs again from now
      w.paused = paused;
      if (paused) continue;
      fds.push_back({w.fd, POLLIN, 0});
      if (!w.jobs.empty() && w.deadline > 0)
        wake = wake < 0 ? w.deadline : std::min(wake, w.deadline);
    }
    if (listWait_) fds.push_back({files_.Fd(), POLLIN, 0});
    timespec timeout{};
    if (wake >= 0) {
      double left = std::max(0.0, wake - now);
      timeout.tv_sec = static_cast<time_t>(left);
      timeout.tv_nsec = static_cast<long>((left - static_cast<double>(timeout.tv_sec)) * 1e9);
    }
    std::fflush(stdout);
    int ready = ::ppoll(fds.data(), fds.size(), wake >= 0 ? &timeout : nullptr, &g_waitMask);
    TakePendingStop();
    if (ready < 0 && errno != EINTR) {
      std::fprintf(stderr, "mediaprobe: %s\n", std::strerror(errno));
      break;
    }
    // Answers first, then the clock: a file that answered in time is not timed out.
    for (size_t i = 0; ready > 0 && i < fds.size(); ++i) {
      if (!fds[i].revents || fds[i].fd == files_.Fd()) continue;
      auto w = std::find_if(workers_.begin(), workers_.end(),
                            [&](const Worker& x) { return x.fd == fds[i].fd; });
      if (w != workers_.end()) Receive(*w);
    }
    now = Now();
    for (size_t i = 0; i < workers_.size();) {
      Worker& w = workers_[i];
      if (!w.jobs.empty() && !w.paused && w.deadline > 0 && now >= w.deadline) {
        Drop(w, true);
      } else {
        ++i;
      }
    }
    Reap(false);
    DrawProgress(now);
  }

  WriteReady();
  std::fflush(stdout);
  ClearProgress();
  Reap(true);
  bool outputFailed = std::ferror(stdout) != 0;
  if (outputFailed) {
    std::fprintf(stderr, "mediaprobe: cannot write the output\n");
    std::clearerr(stdout);  // said once, here, where it is known before the summary
  }
  if (g_stop) {
    Summary("interrupted: ");
    return -1;
  }
  if (refused_) return 1;
  if (failed_ > 0 && options_.summary) Summary("");
  if (listFailed_) return 2;
  return failed_ > 0 || outputFailed ? 1 : 0;
}

}  // namespace

unsigned ProcessorCount() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<unsigned>(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

std::string ProgressText(uint64_t done, std::optional<uint64_t> total, uint64_t recent,
                         double seconds) {
  double rate = seconds > 0 ? static_cast<double>(recent) / seconds : 0;
  char buf[160];
  if (!total) {
    std::snprintf(buf, sizeof buf, "%llu files, %.1f files/s",
                  static_cast<unsigned long long>(done), rate);
    return buf;
  }
  std::snprintf(buf, sizeof buf, "%llu/%llu files, %.1f files/s",
                static_cast<unsigned long long>(done), static_cast<unsigned long long>(*total),
                rate);
  std::string text = buf;
  if (rate > 0 && *total >= done)
    text += ", " + Clock(static_cast<double>(*total - done) / rate) + " left";
  return text;
}

int RunBatch(FileList& files, const BatchOptions& options) {
  // The stop signals are let through only while the batch waits, so that one arriving at
  // any other moment is seen at the next wait instead of being missed until then.
  sigset_t stops, before;
  sigemptyset(&stops);
  struct sigaction act {
  }, old[3];
  act.sa_handler = OnStop;
  sigemptyset(&act.sa_mask);
  for (size_t i = 0; i < std::size(kStopSignals); ++i) {
    sigaddset(&stops, kStopSignals[i]);
    ::sigaction(kStopSignals[i], &act, &old[i]);
  }
  ::sigprocmask(SIG_BLOCK, &stops, &before);
  g_waitMask = before;
  for (int sig : kStopSignals) sigdelset(&g_waitMask, sig);
  g_stop = 0;
  int status = Batch(files, options).Run();
  for (size_t i = 0; i < std::size(kStopSignals); ++i)
    ::sigaction(kStopSignals[i], &old[i], nullptr);
  if (g_stop) {
    // Ended by the signal, as the caller of a program stopped that way expects to see.
    std::fflush(stdout);
    std::signal(g_stop, SIG_DFL);
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    ::raise(g_stop);
    ::sigprocmask(SIG_UNBLOCK, &stops, nullptr);
    std::_Exit(128 + g_stop);
  }
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  return status;
}

}  // namespace mp::tool
