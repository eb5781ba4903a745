// What every test program of the kit shares: where the made test media are ($MP_TEST_MEDIA,
// tests/media/make_media.sh), and one way to run a program of the kit as a user would (no shell
// in between, its output and errors captured). Linked into every test by mp_add_test; any
// thread may call.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace mp::testing {

// The bytes of a file; empty when it cannot be read.
std::string Slurp(const std::string& path);

// The lines of text, without their line ends.
std::vector<std::string> Lines(const std::string& text);

// The path of a made test media file (name may hold a folder: "dvd/threetitles.iso").
std::string Media(const std::string& name);

// A copy of a made test media file (a readable one) with mode 000: no user but root may read
// it. It lies alone in a fresh folder under /tmp that every user may enter, so that a test that
// gives up root for the user "nobody" reaches it wherever the clone lives ("nobody" may not
// enter /root). The folder goes with the object.
class UnreadableCopy {
 public:
  explicit UnreadableCopy(const std::string& name);
  ~UnreadableCopy();
  UnreadableCopy(const UnreadableCopy&) = delete;
  UnreadableCopy& operator=(const UnreadableCopy&) = delete;
  // The copy's path (with the original's name); empty when it could not be made.
  const std::string& Path() const { return path_; }

 private:
  std::string dir_, path_;
};

// The folder of the real-file corpus that tests/media/real_corpus.sh fills ($MP_REAL_CORPUS,
// else the cache under $XDG_CACHE_HOME or ~/.cache), by the script's own rule.
std::string RealCorpus();

// What a program run left behind.
struct ToolRun {
  int status = -1;  // its exit status, -N when signal N ended it, -1 when it could not start
  std::string out, err;
};

// Runs program (a path, or a name looked up in PATH) with args; its standard input reads input, its
// standard output and error are captured. The environment is the test's own.
ToolRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::string& input = "");

// The same, as a user whom the system holds to the files' modes: root gives up the
// capabilities that let it read any file and search any folder (setpriv, util-linux). Empty
// when that cannot be done here.
std::optional<ToolRun> RunWithoutOverride(const std::string& program,
                                          const std::vector<std::string>& args);

// The same, in two steps, for a test that acts on the program while it runs (a signal, a
// FIFO it reads): Start hands the program the descriptor in (-1: empty input), which it takes,
// and errFd for its errors (-1: captured), which stays the caller's; Finish waits for it and
// reads what was captured.
class ToolProcess {
 public:
  ToolProcess();
  ~ToolProcess();
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;

  pid_t Start(const std::string& program, const std::vector<std::string>& args, int in = -1,
              int errFd = -1);
  ToolRun Finish();
  pid_t Pid() const { return pid_; }
  // Where its output and (unless errFd was given) its errors are captured, to read them early.
  std::string OutPath() const { return dir_ + "/out"; }
  std::string ErrPath() const { return dir_ + "/err"; }

 private:
  std::string dir_;  // where the output and errors are captured
  pid_t pid_ = -1;
};

}  // namespace mp::testing
