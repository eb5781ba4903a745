// The Start sequence: works through the entry list in order and, for each entry whose IDE is
// chosen, compiles and registers a package, extends search paths, copies compiled files or shows
// a message, writing its progress into the log. Shared by the window and pkgsetup-cli; runs on
// the caller's thread. A RegistryError ends the run and reaches the caller; so does
// RunInterrupted, after the line "Interrupted." in the log.
#pragma once

#include <functional>
#include <string>

#include "installer/install_log.h"
#include "installer/package_config.h"

namespace pkgsetup {

struct RunHooks {
  std::function<bool(TIdeVersion)> is_chosen;
  // The "manual" entries' text; the run waits until this returns.
  std::function<void(const std::string&)> show_message;
};

// True when no entry failed.
bool RunInstallation(Host& host, const PackageList& packages, InstallLog* log,
                     const RunHooks& hooks);

}  // namespace pkgsetup
