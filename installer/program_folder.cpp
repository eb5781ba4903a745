/*
 * Finds the running program's folder through Linux's /proc and makes relative paths absolute by
 * putting the current folder in front as plain text.
 */
#include "installer/program_folder.h"

#include <unistd.h>

#include <climits>

#include "installer/win_path.h"

namespace pkgsetup {

std::string ProgramFolder() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "./";
  std::string exe(buf, static_cast<size_t>(n));
  size_t slash = exe.rfind('/');
  // Keeps the slash: /opt/setup/pkg gives /opt/setup/.
  return slash == std::string::npos ? "./" : exe.substr(0, slash + 1);
}

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) return path;
  return std::string(cwd) + "/" + path;
}

}  // namespace pkgsetup
