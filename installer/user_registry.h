// HKEY_CURRENT_USER as a file: a Wine prefix's user.reg, read afresh for every lookup (the parse
// is reused while the file is unchanged) and changed by writing a new file that replaces the old
// one. One object per registry file, used from the thread that owns it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "installer/wine_registry.h"

namespace pkgsetup {

// A registry failure that ends the current operation: an unreadable or unwritable file, a value
// of the wrong type, or Wine holding the prefix.
class RegistryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class UserRegistry {
 public:
  // `prefix_dir` is the Wine prefix whose wineserver may hold the file; by default the folder
  // that `file` names (not the one a link there points into).
  explicit UserRegistry(std::string file, std::string prefix_dir = {});
  const std::string& file() const { return file_; }

  // The current content; a missing file reads as an empty registry.
  std::shared_ptr<const RegistryFile> Load() const;

  // A read-modify-write: runs `edit` on the current content and writes the result when `edit`
  // reports a change. The content is read under the lock that is held until the new file has
  // replaced the old, so that concurrent installers never lose each other's changes; `edit` may
  // therefore run twice (once on a snapshot, to skip the lock when nothing would change) and must
  // compute everything it writes from the content it is given.
  // Wine rewrites user.reg from memory when its wineserver exits, so a change written while one
  // runs would be lost: the write waits up to `wineserver_wait` for the server of the prefix to
  // end (calling `pump` every 100 ms) and otherwise fails with nothing changed.
  bool Modify(const std::function<bool(RegistryFile&)>& edit);

  std::function<void()> pump;
  std::chrono::milliseconds wineserver_wait{15000};

 private:
  struct Cached {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    timespec mtime{};
    std::shared_ptr<const RegistryFile> parsed;
  };
  std::string file_;
  std::string prefix_dir_;
  mutable Cached cache_;
};

}  // namespace pkgsetup
