// Path text helpers for the two kinds of path the installer meets: Windows paths (a drive letter
// and colon, or \\server\share) as the IDEs store them, and Unix paths as this machine uses them.
// Pure functions; no file system access. Any thread may call them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pkgsetup {

bool IsDrivePath(std::string_view path);
bool IsUncPath(std::string_view path);
inline bool IsWindowsPath(std::string_view path) {
  return IsDrivePath(path) || IsUncPath(path);
}
// Windows accepts both slashes; Unix paths read from Windows-made text may hold backslashes too.
inline bool IsPathSeparator(char c) {
  return c == '\\' || c == '/';
}
// The separator that a path of this kind is extended with.
char SeparatorFor(std::string_view path);

// Everything up to and including the last separator (or the drive's colon); empty if none.
std::string ExtractFilePath(std::string_view path);
std::string ExtractFileName(std::string_view path);
// An empty path stays empty: an empty folder setting must not turn into the root folder.
std::string IncludeTrailingSeparator(std::string_view path);
std::string ExcludeTrailingSeparator(std::string_view path);
std::string ChangeFileExt(std::string_view path, std::string_view ext);
std::string BackslashesToSlashes(std::string_view path);

// Splits a Windows command line into arguments the way the C runtime of a Windows program does:
// the program name ends at the closing quote or the first blank; later arguments follow the
// backslash-and-quote rules.
std::vector<std::string> SplitWindowsCommandLine(std::string_view line);

}  // namespace pkgsetup
