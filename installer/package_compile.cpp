#include "installer/package_compile.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "installer/run_capture.h"
#include "installer/stop_request.h"
#include "installer/text_util.h"
#include "installer/win_path.h"

namespace pkgsetup {
namespace {

constexpr std::string_view kConfigName = "DCC32.CFG";

std::string Quoted(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

std::string KnownPackagesKey(TIdeVersion version) {
  return IdeRegistryKey(version) + "\\Known Packages";
}

std::string LibraryValue(Host& host, TIdeVersion version, std::string_view name) {
  return ReadUserRegString(host, IdeRegistryKey(version) + "\\Library", name).value_or("");
}

// Text between `marker` and the next "'}", or nullopt when either is missing.
std::optional<std::string> QuotedDirective(const std::string& text, std::string_view marker) {
  size_t at = text.find(marker);
  if (at == std::string::npos) return std::nullopt;
  size_t start = at + marker.size();
  size_t end = text.find("'}", start);
  if (end == std::string::npos) return std::nullopt;
  return text.substr(start, end - start);
}

// The compiler configuration lives beside the package source only while the compiler runs. A
// file of that name that the folder held before is kept aside and put back afterwards.
class ConfigFileGuard {
 public:
  explicit ConfigFileGuard(std::string path) : path_(std::move(path)) {
    if (access(path_.c_str(), F_OK) != 0) return;
    std::string aside = path_ + ".saved-XXXXXX";
    int fd = mkstemp(aside.data());
    if (fd < 0) return;
    close(fd);
    if (rename(path_.c_str(), aside.c_str()) == 0) {
      aside_ = aside;
    } else {
      unlink(aside.c_str());
    }
  }
  ~ConfigFileGuard() {
    if (!aside_.empty()) {
      rename(aside_.c_str(), path_.c_str());
    } else {
      unlink(path_.c_str());
    }
  }
  ConfigFileGuard(const ConfigFileGuard&) = delete;
  ConfigFileGuard& operator=(const ConfigFileGuard&) = delete;

 private:
  std::string path_;
  std::string aside_;
};

}  // namespace

bool ContainsTextNoCase(std::string_view text, std::string_view part) {
  return UpperAscii(text).find(UpperAscii(part)) != std::string::npos;
}

bool SearchPathContains(std::string_view search_path, std::string_view folder) {
  const std::string wanted = ExcludeTrailingSeparator(folder);
  for (const std::string& entry : Split(search_path, ';')) {
    if (EqualsNoCase(ExcludeTrailingSeparator(entry), wanted)) return true;
  }
  return false;
}

void AddToIdeSearchPath(Host& host, std::string_view folder, TIdeVersion version) {
  if (version == TIdeVersion::None) return;
  // The IDE reads its search path as a Windows program, so a Unix folder is stored as a Z: path.
  const std::string dir =
      WinePrefix::ToWindows(ExpandIdeMacros(host, ExcludeTrailingSeparator(folder), version));
  if (dir.empty()) return;
  const std::string key = IdeRegistryKey(version);
  const bool cpp = static_cast<int>(version) >= static_cast<int>(TIdeVersion::D10);
  const RegStamp stamp = RegStamp::Now();
  // Both paths are read and written in one change of the registry: a run that adds its folders
  // at the same time as another must see the other's additions, not overwrite them.
  host.registry.Modify([&](RegistryFile& file) {
    auto add = [&](const std::string& subkey, std::string_view value_name) {
      std::string path = RegStringIn(file, key + subkey, value_name).value_or("");
      if (path.empty() || SearchPathContains(path, dir)) return false;
      if (path.back() != ';') path += ';';
      path += dir;
      return SetRegStringIn(file, key + subkey, value_name, path, stamp);
    };
    const bool library = add("\\Library", "Search Path");
    const bool cpp_paths = cpp && add("\\CppPaths", "SearchPath");
    return library || cpp_paths;
  });
}

PackageSourceInfo ParsePackageSource(Host& host, std::string_view source_path,
                                     std::string_view output_folder) {
  PackageSourceInfo info;
  info.compiled_path =
      std::string(output_folder) + ChangeFileExt(ExtractFileName(source_path), ".bpl");
  std::ifstream in(host.prefix.ToUnix(source_path), std::ios::binary);
  if (!in) return info;
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The text as the IDE's string list gives it: lines joined by CR LF.
  std::string text;
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
      text += "\r\n";
    } else {
      text += c;
    }
  }
  info.run_only = text.find("{$RUNONLY}") != std::string::npos;
  info.description = QuotedDirective(text, "{$DESCRIPTION '").value_or("");
  if (auto suffix = QuotedDirective(text, "{$LIBSUFFIX '")) {
    size_t dot = info.compiled_path.rfind('.');
    if (dot != std::string::npos) info.compiled_path.insert(dot, *suffix);
  }
  info.success = true;
  return info;
}

bool RegisterPackage(Host& host, std::string_view source_path, std::string_view output_folder,
                     TIdeVersion version, InstallLog* log) {
  if (version == TIdeVersion::None) return false;
  const PackageSourceInfo info =
      ParsePackageSource(host, source_path, IncludeTrailingSeparator(output_folder));
  // The IDE names its packages by Windows paths.
  const std::string name = WinePrefix::ToWindows(info.compiled_path);
  if (info.run_only) {
    // Run-only packages are never registered; one registered before is taken out.
    DeleteUserRegValue(host, KnownPackagesKey(version), name);
    return true;
  }
  if (FileExists(host.prefix.ToUnix(info.compiled_path)) &&
      WriteUserRegString(host, KnownPackagesKey(version), name, info.description)) {
    LogMessage(log, "Installing Package: %s", source_path);
    return true;
  }
  return false;
}

bool CompilePackage(Host& host, std::string_view source_path, std::string_view compiler_path,
                    std::string_view package_folder, TIdeVersion version,
                    const std::vector<std::string>& include_folders, InstallLog* log,
                    std::string_view unit_output_folder) {
  if (version == TIdeVersion::None) return false;
  if (!FileExists(host.prefix.ToUnix(source_path))) {
    LogMessage(log, "Error: %s doesn't exist.", source_path);
    return false;
  }
  const std::string command_line = Quoted(compiler_path) + " -Q  " + ExtractFileName(source_path);
  const std::string working_folder = ExtractFilePath(source_path);

  AddToIdeSearchPath(host, package_folder, version);

  // Paths in the configuration are named the way the compiler names files: Windows paths for a
  // compiler that runs through Wine, Unix paths for a native one.
  const bool windows_compiler = IsWindowsPath(compiler_path);
  auto for_compiler = [&](std::string_view path) -> std::string {
    if (windows_compiler) return WinePrefix::ToWindows(path);
    if (!IsWindowsPath(path)) return std::string(path);
    std::string unix_path = host.prefix.ToUnix(path);
    return unix_path.empty() ? std::string(path) : unix_path;
  };

  std::string search;
  {
    const std::vector<std::string> parts =
        Split(ExpandIdeMacros(host, GetIdeSearchPath(host, version, false), version), ';');
    for (size_t i = 0; i < parts.size(); ++i) {
      if (i > 0) search += ';';
      search += Quoted(parts[i].empty() ? parts[i] : for_compiler(parts[i]));
    }
  }
  const std::string dpl =
      ExpandIdeMacros(host, LibraryValue(host, version, "Package DPL Output"), version);
  const std::string dcp =
      ExpandIdeMacros(host, LibraryValue(host, version, "Package DCP Output"), version);

  std::vector<std::string> lines = {
      "-U" + search,
      "-R" + Quoted(for_compiler(package_folder)),
      "-LE" + Quoted(for_compiler(dpl)),
      "-LN" + Quoted(for_compiler(dcp)),
  };
  if (!include_folders.empty()) {
    std::string joined;
    for (size_t i = 0; i < include_folders.size(); ++i) {
      if (i > 0) joined += ';';
      joined += for_compiler(include_folders[i]);
    }
    lines.push_back("-I" + Quoted(joined));
  }
  if (!unit_output_folder.empty()) lines.push_back("-N" + Quoted(for_compiler(unit_output_folder)));

  const std::string config_path =
      host.prefix.ToUnix(IncludeTrailingSeparator(working_folder)) + std::string(kConfigName);
  bool result = false;
  {
    ConfigFileGuard guard(config_path);
    std::ofstream cfg(config_path, std::ios::binary | std::ios::trunc);
    for (const std::string& line : lines) cfg << line << "\r\n";
    cfg.close();
    if (!cfg) {
      if (log != nullptr) {
        log->Add("Error: cannot write " + config_path + ": " + std::strerror(errno));
        log->Add("");
      }
    } else {
      LogMessage(log, "Compiling Package: %s", source_path);
      if (log != nullptr) {
        log->Add(command_line);
        log->Add("");
      }
      // The output reaches the log as it comes; the last line once the compiler has ended.
      CaptureResult run;
      try {
        run = RunAndCapture(host, command_line, working_folder, [log](std::string_view text) {
          if (log != nullptr) log->AppendStream(text);
        });
      } catch (const RunInterrupted&) {
        if (log != nullptr) log->EndStream();
        throw;
      }
      if (log != nullptr) log->EndStream();
      if (run.success) {
        result = RegisterPackage(host, source_path, IncludeTrailingSeparator(dpl), version, log);
      }
    }
  }
  if (!result) LogMessage(log, "Error compiling %s", source_path);
  return result;
}

}  // namespace pkgsetup
