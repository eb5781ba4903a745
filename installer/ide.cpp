/*
 * Finds what a Delphi IDE has stored in the user's registry and turns it into folders, search
 * paths and macro values. A version goes through one table to its registry key, the text values
 * below that key are read, and folders are checked on disk after the prefix has mapped them to
 * Unix paths. Writes go through the registry's Modify with a callback that says whether anything
 * changed. Macro expansion sits on top and joins the environment values with the root, projects
 * and common folders.
 */
#include "installer/ide.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "installer/text_util.h"
#include "installer/win_path.h"

namespace pkgsetup {
namespace {

struct IdeRow {
  TIdeVersion version;
  IdeNames names;
};

// None must stay the first row, because GetIdeNames falls back to it. The BDS numbers do not match
// the short names: D11 is BDS\5.0.
constexpr IdeRow kIdeTable[] = {
    {TIdeVersion::None, {"None", "None", "None"}},
    {TIdeVersion::D5, {"Delphi 5", "D5", "Borland\\Delphi\\5.0"}},
    {TIdeVersion::D6, {"Delphi 6", "D6", "Borland\\Delphi\\6.0"}},
    {TIdeVersion::D7, {"Delphi 7", "D7", "Borland\\Delphi\\7.0"}},
    {TIdeVersion::D9, {"Delphi 2005", "D9", "Borland\\BDS\\3.0"}},
    {TIdeVersion::D10, {"Developer Studio 2006", "D10", "Borland\\BDS\\4.0"}},
    {TIdeVersion::D11, {"Delphi 2007", "D11", "Borland\\BDS\\5.0"}},
    {TIdeVersion::D12, {"Delphi 2009", "D12", "Codegear\\BDS\\6.0"}},
};

// The enum lists the versions oldest first, so comparing ordinals asks for "this version or
// later"; None is 0 and sorts before them.
int Ordinal(TIdeVersion v) {
  return static_cast<int>(v);
}

std::string TextOf(const RegValue& value) {
  if (!value.IsText()) throw RegistryError("Invalid data type for '" + value.name + "'");
  return value.text;
}

// USER wins over the password database. The final "root" keeps the path built in GetMyDocumentsDir
// from having an empty folder name.
std::string UserName() {
  if (const char* u = std::getenv("USER"); u != nullptr && *u != '\0') return u;
  if (passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_name != nullptr) return pw->pw_name;
  return "root";
}

// Sets an entry by name ignoring case: a replaced entry keeps its place, a new one goes last.
void SetEntry(NameValueList& list, const std::string& name, const std::string& value) {
  for (auto& [n, v] : list) {
    if (EqualsNoCase(n, name)) {
      v = value;
      return;
    }
  }
  list.emplace_back(name, value);
}

bool HasEntry(const NameValueList& list, std::string_view name) {
  for (const auto& entry : list) {
    if (EqualsNoCase(entry.first, name)) return true;
  }
  return false;
}

}  // namespace

IdeNames GetIdeNames(TIdeVersion version) {
  for (const IdeRow& row : kIdeTable) {
    if (row.version == version) return row.names;
  }
  return kIdeTable[0].names;
}

std::string IdeRegistryKey(TIdeVersion version) {
  return "SOFTWARE\\" + std::string(GetIdeNames(version).key);
}

// The text "none" matches the first row and gives TIdeVersion::None, which differs from the
// nullopt for an unknown name such as "D8".
std::optional<TIdeVersion> IdeVersionFromShortName(std::string_view short_name) {
  for (const IdeRow& row : kIdeTable) {
    if (EqualsNoCase(row.names.short_name, short_name)) return row.version;
  }
  return std::nullopt;
}

std::optional<std::string> ReadUserRegString(Host& host, std::string_view key,
                                             std::string_view name) {
  // The loaded file lives until the end of this statement, which is enough because RegStringIn
  // returns the text as its own string.
  return RegStringIn(*host.registry.Load(), key, name);
}

std::optional<std::string> RegStringIn(const RegistryFile& file, std::string_view key,
                                       std::string_view name) {
  const RegValue* value = file.FindValue(key, name);
  if (value == nullptr) return std::nullopt;
  return TextOf(*value);
}

bool SetRegStringIn(RegistryFile& file, std::string_view key, std::string_view name,
                    std::string_view text, const RegStamp& stamp) {
  // A value stored as expandable text stays expandable, so that a Windows program that expands
  // its %VARIABLES% goes on doing so. Writing an equal value again would only touch the key's
  // time, and would wait for Wine to end.
  const RegValue* old = file.FindValue(key, name);
  if (old != nullptr && old->IsText() && old->text == text) return false;
  RegValue value;
  // An existing value passes on its stored spelling, so writing "path" over "Path" does not rename
  // it.
  value.name = old != nullptr ? old->name : std::string(name);
  // An old value of a non-text type, such as a number, becomes plain text here without the error
  // that reading it would raise.
  value.type = old != nullptr && old->type == kRegExpandSz ? kRegExpandSz : kRegSz;
  value.text = std::string(text);
  file.SetValue(key, value, stamp);
  return true;
}

// Answers true also when the text was already there and the callback reported no change.
bool WriteUserRegString(Host& host, std::string_view key, std::string_view name,
                        std::string_view text) {
  const RegStamp stamp = RegStamp::Now();
  host.registry.Modify(
      [&](RegistryFile& file) { return SetRegStringIn(file, key, name, text, stamp); });
  return true;
}

// True only if the value existed. The callback's answer is also kept in a local, since it is both
// Modify's sign of a change and this function's result.
bool DeleteUserRegValue(Host& host, std::string_view key, std::string_view name) {
  bool deleted = false;
  const RegStamp stamp = RegStamp::Now();
  host.registry.Modify([&](RegistryFile& file) {
    deleted = file.DeleteValue(key, name, stamp);
    return deleted;
  });
  return deleted;
}

// False means that the key does not exist; true with an empty list means that it holds no
// non-empty text. A value of another type raises the error midway, with the entries before it
// already in the list.
bool ReadUserRegValues(Host& host, std::string_view key, NameValueList& list) {
  list.clear();
  auto file = host.registry.Load();
  auto values = file->Values(key);
  if (!values) return false;
  for (const RegValue* v : *values) {
    std::string text = TextOf(*v);
    // Empty values are left out, so ExpandIdeMacros leaves a macro named after one unexpanded.
    if (!text.empty()) list.emplace_back(v->name, text);
  }
  return true;
}

std::string GetMyDocumentsDir(Host& host) {
  std::string dir;
  auto file = host.registry.Load();
  const RegValue* personal = file->FindValue(
      "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", "Personal");
  // The type is tested here instead of going through TextOf, so a Personal value that is not text
  // leads to the default folder and not to an error.
  if (personal != nullptr && personal->IsText() && !personal->text.empty()) {
    dir = personal->text;
  } else {
    dir = "C:\\users\\" + UserName() + "\\Documents";
  }
  // An empty mapping means that the drive is not in the prefix. The folder itself need not exist.
  if (host.prefix.ToUnix(dir).empty()) return {};
  return IncludeTrailingSeparator(dir);
}

std::string GetCommonDocumentsDir(Host& host) {
  const std::string dir = "C:\\users\\Public\\Documents\\";
  if (host.prefix.ToUnix(dir).empty()) return {};
  return dir;
}

std::string GetIdeRootDir(Host& host, TIdeVersion version) {
  if (version == TIdeVersion::None) return {};
  return ReadUserRegString(host, IdeRegistryKey(version), "RootDir").value_or("");
}

std::string GetIdeDcc32Path(Host& host, TIdeVersion version) {
  if (version == TIdeVersion::None) return {};
  std::string app = ReadUserRegString(host, IdeRegistryKey(version), "App").value_or("");
  if (app.empty()) return {};
  // Only the folder of App is used: "C:\IDE\Bin\x.exe" gives "C:\IDE\Bin\dcc32.exe". Whether the
  // compiler is there is left to IsIdeInstalled.
  return ExtractFilePath(app) + "dcc32.exe";
}

bool IsIdeInstalled(Host& host, TIdeVersion version) {
  if (version == TIdeVersion::None) return false;
  std::string dcc = GetIdeDcc32Path(host, version);
  return !dcc.empty() && FileExists(host.prefix.ToUnix(dcc));
}

std::string GetIdeSearchPath(Host& host, TIdeVersion version, bool cpp) {
  if (version == TIdeVersion::None) return {};
  const std::string key = IdeRegistryKey(version);
  // Before D10 the cpp flag has no effect and the library path answers. The value names differ
  // too: "SearchPath" here, "Search Path" with a space below.
  if (cpp && Ordinal(version) >= Ordinal(TIdeVersion::D10)) {
    return ReadUserRegString(host, key + "\\CppPaths", "SearchPath").value_or("");
  }
  return ReadUserRegString(host, key + "\\Library", "Search Path").value_or("");
}

std::string GetIdeProjectsDir(Host& host, TIdeVersion version) {
  if (Ordinal(version) < Ordinal(TIdeVersion::D9)) return {};
  const std::string key = IdeRegistryKey(version);
  // The order is the precedence: the first candidate that exists on disk wins, with the registry's
  // folders before the guessed ones.
  std::vector<std::string> candidates = {
      ReadUserRegString(host, key + "\\Globals", "DefaultProjectsDirectory").value_or(""),
      ReadUserRegString(host, key + "\\Environment Variables", "BDSPROJECTSDIR").value_or(""),
  };
  const std::string docs = GetMyDocumentsDir(host);
  if (!docs.empty()) {
    // The folder's English, German and French names.
    candidates.push_back(docs + "Borland Studio Projects");
    candidates.push_back(docs + "Borland Studio-Projekte");
    candidates.push_back(docs + "Projets Borland Studio");
  }
  for (const std::string& c : candidates) {
    if (!c.empty() && DirectoryExists(host.prefix.ToUnix(c))) return c;
  }
  return {};
}

std::string GetIdeCommonDir(Host& host, TIdeVersion version) {
  if (Ordinal(version) < Ordinal(TIdeVersion::D11)) return {};
  std::string dir =
      ReadUserRegString(host, IdeRegistryKey(version) + "\\Environment Variables", "BDSCOMMONDIR")
          .value_or("");
  // The registry's folder counts only if it exists, whereas the fallback below is returned without
  // a look at the disk.
  if (!dir.empty() && DirectoryExists(host.prefix.ToUnix(dir))) return dir;
  return GetCommonDocumentsDir(host) + "Rad Studio\\" +
         (version == TIdeVersion::D11 ? "5.0\\" : "6.0\\");
}

bool GetIdeEnvironmentVariables(Host& host, TIdeVersion version, NameValueList& list) {
  if (version == TIdeVersion::None) {
    // Cleared so that the caller does not go on with entries from an earlier call.
    list.clear();
    return false;
  }
  return ReadUserRegValues(host, IdeRegistryKey(version) + "\\Environment Variables", list);
}

std::string ExpandIdeMacros(Host& host, std::string_view text, TIdeVersion version) {
  if (version == TIdeVersion::None) return std::string(text);
  NameValueList list;
  GetIdeEnvironmentVariables(host, version, list);
  const std::string root = GetIdeRootDir(host, version);
  // A registry entry of this name wins over the root folder. New entries go last, so that a
  // $(Delphi) or $(BDS) inside an earlier value is still expanded.
  if (!HasEntry(list, "Delphi") && !root.empty()) list.emplace_back("Delphi", root);
  if (Ordinal(version) >= Ordinal(TIdeVersion::D9)) {
    if (!HasEntry(list, "BDS") && !root.empty()) list.emplace_back("BDS", root);
    if (std::string projects = GetIdeProjectsDir(host, version); !projects.empty()) {
      // Here the found folder replaces the registry's text, which may name a folder that is gone.
      SetEntry(list, "BDSPROJECTSDIR", projects);
    }
    if (std::string common = GetIdeCommonDir(host, version); !common.empty()) {
      SetEntry(list, "BDSCOMMONDIR", common);
    }
  }
  std::string out(text);
  for (const auto& [name, value] : list) {
    // One pass in list order: a value's own macros are expanded only by entries further on, so
    // values that refer to each other cannot loop. The trailing separator goes because the text
    // brings its own: with BDS as "C:\B\", "$(BDS)\Lib" gives "C:\B\Lib".
    out = ReplaceAllNoCase(out, "$(" + name + ")", ExcludeTrailingSeparator(value));
  }
  return out;
}

}  // namespace pkgsetup
