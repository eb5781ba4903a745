// Where the installer's own program file lies, for the configuration file beside it.
#pragma once

#include <string>

namespace pkgsetup {

// The folder of the running program with a trailing slash; "./" if it cannot be found.
std::string ProgramFolder();
// `path` made absolute against the current folder.
std::string AbsolutePath(const std::string& path);

}  // namespace pkgsetup
