// Runs one command's per-file work over a batch of files: worker processes probe the files
// (each with its own object system and component), the results are written in input order,
// a file that overruns its time is reported and its worker replaced, and a progress line and a
// summary go to standard error. Called once, from the main thread of a process that has no
// other thread (the workers are forked from it).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "tools/file_list.h"

namespace mp::tool {

// What one file adds to the output.
struct Outcome {
  bool ok = false;  // the file was read
  std::string out;  // for standard output, whole lines
  std::string err;  // for standard error, whole lines
};

struct BatchOptions {
  unsigned jobs = 1;
  double timeoutSeconds = 0;  // 0: none
  // What the results that wait for an earlier file may hold in memory, in bytes (see
  // batch.cpp).
  uint64_t windowBytes = uint64_t{64} << 20;
  // Written to standard output between two files that both write something.
  std::string separator;
  // Whether a summary line follows a batch in which a file failed.
  bool summary = true;
  // Runs in a worker: the output of one file.
  std::function<Outcome(const std::string& path)> probe;
  // Runs in the calling process: the output of a file whose probe did not finish (it ran out
  // of time, its worker died), with the reason.
  std::function<Outcome(const std::string& path, const std::string& reason)> failed;
  // Runs in the calling process, when given: takes each file's outcome, in input order, in
  // place of writing it; false ends the batch there (its workers stopped, RunBatch returns 1).
  std::function<bool(const Outcome& outcome)> take;
};

// The number of processors this process may run on.
unsigned ProcessorCount();

// Probes every file of the list; returns the exit status: 0 when every file was read, 1 when
// one was not, 2 when the list could not be read. On SIGINT, SIGTERM or SIGHUP it writes what
// is complete, stops the workers and ends the process by that signal.
int RunBatch(FileList& files, const BatchOptions& options);

// The progress line without its leading "mediaprobe: ": files done (of the total, when known),
// files per second (recent files in the last seconds) and, with a total, the time left.
std::string ProgressText(uint64_t done, std::optional<uint64_t> total, uint64_t recent,
                         double seconds);

}  // namespace mp::tool
