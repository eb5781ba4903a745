/*
 * Translates paths between a Wine prefix and the Unix file system, and finds out whether a
 * wineserver holds the prefix. ToUnix walks a path name by name and looks each one up on disk
 * through MatchName, so its result depends on the folders as they are at the call; ToWindows works
 * on the text alone. WineserverRunning derives the possible places of the server's lock file and
 * asks the kernel about each through LockHeld. Nothing is cached.
 */
#include "installer/wine_prefix.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

#include "installer/text_util.h"
#include "installer/win_path.h"

namespace pkgsetup {
namespace {

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

// The entry of `dir` named `name` ignoring case; `name` itself when there is none.
std::string MatchName(const std::string& dir, const std::string& name) {
  struct stat st;
  // An exact match saves reading the folder and wins over entries that differ only in case. lstat
  // also accepts a link whose target is gone.
  if (lstat((dir + "/" + name).c_str(), &st) == 0) return name;
  std::unique_ptr<DIR, DirCloser> d(opendir(dir.c_str()));
  if (!d) return name;
  while (dirent* e = readdir(d.get())) {
    if (EqualsNoCase(e->d_name, name)) return e->d_name;
  }
  return name;
}

// F_GETLK only asks: it sets the type to F_UNLCK if the lock could be had, and otherwise describes
// the lock in the way. It reports only locks of other processes, and a file that cannot be opened
// counts as not held.
bool LockHeld(const std::string& lock_path) {
  int fd = open(lock_path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) fd = open(lock_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  bool held = fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
  // Closing also drops any fcntl lock that this process has on the file, so the holder itself must
  // not call this.
  close(fd);
  return held;
}

}  // namespace

bool FileExists(const std::string& unix_path) {
  struct stat st;
  return !unix_path.empty() && stat(unix_path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& unix_path) {
  struct stat st;
  return !unix_path.empty() && stat(unix_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string WinePrefix::ToUnix(std::string_view path) const {
  std::string base;
  std::string_view rest;
  if (IsDrivePath(path)) {
    std::string drive = std::string(1, static_cast<char>(std::tolower(path[0]))) + ":";
    base = dir_ + "/dosdevices/" + drive;
    struct stat st;
    // stat follows the link, so a drive whose target is gone counts as not mapped.
    if (stat(base.c_str(), &st) != 0) return {};
    // "C:name" has no separator here and is taken from the root of the drive.
    rest = path.substr(2);
  } else if (IsUncPath(path)) {
    base = dir_ + "/dosdevices/unc";
    rest = path.substr(2);
  } else {
    return BackslashesToSlashes(path);
  }
  std::string out = base;
  bool trailing = !rest.empty() && IsPathSeparator(rest.back());
  std::string current;
  // Adds the collected name to `out`. Empty names from doubled separators and "." add nothing. For
  // C:\a\..\..\b, the first ".." removes "/a", the second finds `out` no longer than `base` and
  // does nothing, and the result is `base` plus "/b".
  auto flush = [&] {
    if (current.empty() || current == ".") {
    } else if (current == "..") {
      // Stay inside the drive: its root has no parent.
      size_t cut = out.rfind('/');
      if (out.size() > base.size() && cut != std::string::npos && cut >= base.size()) {
        out.resize(cut);
      }
    } else {
      // The lookup needs the folder as matched so far, so names must be added from left to right.
      out += "/" + MatchName(out, current);
    }
    current.clear();
  };
  for (char c : rest) {
    if (IsPathSeparator(c)) {
      flush();
    } else {
      current += c;
    }
  }
  // The last name has no separator after it to trigger this.
  flush();
  if (trailing) out += '/';
  return out;
}

std::string WinePrefix::ToWindows(std::string_view path) {
  if (IsWindowsPath(path) || path.empty() || path[0] != '/') {
    std::string out(path);
    if (!IsWindowsPath(path)) {
      for (char& c : out) {
        if (c == '/') c = '\\';
      }
    }
    return out;
  }
  // The leading slash becomes the backslash after the colon: /home/x gives Z:\home\x.
  std::string out = "Z:";
  for (char c : path) out += c == '/' ? '\\' : c;
  return out;
}

bool WinePrefix::WineserverRunning(const std::string& dir) {
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) return false;
  char server[96];
  std::snprintf(server, sizeof server, "/server-%llx-%llx",
                static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  std::vector<std::string> roots;
  // Debian's Wine makes its socket folder with mkdtemp and notes its name in the prefix's
  // "wineserver" file; upstream Wine uses /tmp/.wine-<uid>.
  std::ifstream note(dir + "/wineserver");
  std::string name;
  if (note && std::getline(note, name) && !name.empty() && name.find('/') == std::string::npos) {
    // This process may have another TMPDIR than the server had, so /tmp is tried as well.
    if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && *tmp != '\0') {
      roots.push_back(std::string(tmp) + "/" + name);
    }
    roots.push_back("/tmp/" + name);
  }
  roots.push_back("/tmp/.wine-" + std::to_string(getuid()));
  for (const std::string& root : roots) {
    if (LockHeld(root + server + "/lock")) return true;
  }
  return false;
}

}  // namespace pkgsetup
