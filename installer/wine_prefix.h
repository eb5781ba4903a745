// A Wine prefix as the installer sees it: where Windows paths lie on this machine (through the
// prefix's dosdevices links), how a Unix path is named to a Windows program, and whether a
// wineserver of the prefix runs. Holds only its folder; any thread may call it.
#pragma once

#include <string>
#include <string_view>

namespace pkgsetup {

class WinePrefix {
 public:
  explicit WinePrefix(std::string dir) : dir_(std::move(dir)) {}
  const std::string& dir() const { return dir_; }

  // A drive path goes through dosdevices/<letter>: and each name is matched ignoring case, as
  // Wine does; a name that matches nothing is kept as written, so that paths of files yet to be
  // made map too. Empty when the drive is not mapped. Other paths only get their backslashes
  // turned into slashes.
  std::string ToUnix(std::string_view path) const;
  // A Unix path as a Windows program of the prefix names it: Z: is the root folder, as in every
  // prefix that winecfg sets up. Windows paths and relative paths keep their place.
  static std::string ToWindows(std::string_view path);

  // Whether a wineserver runs for the prefix held in `dir`. The server holds a lock on the file
  // "lock" in its socket folder while it runs.
  static bool WineserverRunning(const std::string& dir);

 private:
  std::string dir_;
};

bool FileExists(const std::string& unix_path);
bool DirectoryExists(const std::string& unix_path);

}  // namespace pkgsetup
