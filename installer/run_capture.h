// Runs a compiler as a child process with a pipe for its output, and waits for it while the
// caller's message handling goes on. Called on the window's thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "installer/host.h"

namespace pkgsetup {

struct CaptureResult {
  bool success = false;  // started and ended with exit code 0
  std::string output;
};

// The program and its arguments come from a Windows command line. A program named by a Windows
// path runs through host.wine_program with its Unix path, in the host's prefix; any other runs
// directly. No shell is involved. The child's standard error and input are /dev/null; it leads a
// process group of its own.
// The output of a Windows program is converted from the OEM code page of the environment's
// locale, that of a native one checked as UTF-8; either way it reaches `on_output` as UTF-8, as
// it comes (without `on_output`, in the result).
// A stop request (stop_request.h) ends the child's whole process group and raises
// RunInterrupted once the child is gone.
CaptureResult RunAndCapture(Host& host, std::string_view command_line,
                            std::string_view working_folder,
                            const std::function<void(std::string_view)>& on_output = {});

}  // namespace pkgsetup
