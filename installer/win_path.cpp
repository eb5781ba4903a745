/*
 * Tells Windows paths from Unix paths by their first characters alone, and cuts, extends and
 * rewrites them as text. ExtractFilePath decides where the folder part ends, and the functions for
 * the name and the extension build on its length. The command line splitter stands apart: one
 * index runs through the line, first under the simple rules for the program name, then under the
 * backslash rules for the arguments.
 */
#include "installer/win_path.h"

namespace pkgsetup {

// No separator is required, so "C:" and "C:name" count as drive paths too.
bool IsDrivePath(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

// Only backslashes count; "//server/share" is taken for a Unix path.
bool IsUncPath(std::string_view path) {
  return path.size() >= 2 && path[0] == '\\' && path[1] == '\\';
}

char SeparatorFor(std::string_view path) {
  return IsWindowsPath(path) ? '\\' : '/';
}

std::string ExtractFilePath(std::string_view path) {
  for (size_t i = path.size(); i > 0; --i) {
    char c = path[i - 1];
    // `i` is one past the character, so the colon counts only at index 1: "C:name" gives "C:",
    // while "ab:c" has no folder part.
    if (IsPathSeparator(c) || (c == ':' && i == 2 && IsDrivePath(path))) {
      return std::string(path.substr(0, i));
    }
  }
  return {};
}

std::string ExtractFileName(std::string_view path) {
  return std::string(path.substr(ExtractFilePath(path).size()));
}

std::string IncludeTrailingSeparator(std::string_view path) {
  std::string out(path);
  if (!out.empty() && !IsPathSeparator(out.back())) out += SeparatorFor(path);
  return out;
}

// Removes one separator at most, so "/" becomes empty and "C:\" becomes "C:".
std::string ExcludeTrailingSeparator(std::string_view path) {
  std::string out(path);
  if (!out.empty() && IsPathSeparator(out.back())) out.pop_back();
  return out;
}

std::string ChangeFileExt(std::string_view path, std::string_view ext) {
  size_t name_start = ExtractFilePath(path).size();
  size_t dot = path.rfind('.');
  std::string out(path);
  // A dot before the name belongs to a folder: "a.b/c" with ".x" becomes "a.b/c.x". `ext` brings
  // its own dot.
  if (dot != std::string_view::npos && dot >= name_start) out.resize(dot);
  out += ext;
  return out;
}

std::string BackslashesToSlashes(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

std::vector<std::string> SplitWindowsCommandLine(std::string_view line) {
  std::vector<std::string> args;
  size_t i = 0;
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  // The program name: no escapes, a quote only toggles.
  while (i < line.size() && blank(line[i])) ++i;
  if (i >= line.size()) return args;
  {
    std::string prog;
    bool quoted = false;
    for (; i < line.size(); ++i) {
      char c = line[i];
      if (c == '"') {
        quoted = !quoted;
      } else if (blank(c) && !quoted) {
        break;
      } else {
        prog += c;
      }
    }
    args.push_back(std::move(prog));
  }
  for (;;) {
    while (i < line.size() && blank(line[i])) ++i;
    if (i >= line.size()) break;
    std::string arg;
    bool quoted = false;
    while (i < line.size()) {
      char c = line[i];
      if (c == '\\') {
        size_t n = 0;
        while (i < line.size() && line[i] == '\\') {
          ++n;
          ++i;
        }
        if (i < line.size() && line[i] == '"') {
          // 2n backslashes before a quote give n backslashes and a quote that delimits;
          // 2n+1 give n backslashes and a literal quote.
          arg.append(n / 2, '\\');
          // For an even count the quote stays unread, and the next round treats it as a delimiter.
          // Three backslashes and a quote give one backslash and a literal quote.
          if (n % 2 == 1) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(n, '\\');
        }
        continue;
      }
      if (c == '"') {
        if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          // A doubled quote inside quotes is a literal quote (the runtime since 2008).
          arg += '"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      if (blank(c) && !quoted) break;
      arg += c;
      ++i;
    }
    // An argument written as two quotes arrives here empty and is kept; an unclosed quote runs to
    // the end of the line.
    args.push_back(std::move(arg));
  }
  return args;
}

}  // namespace pkgsetup
