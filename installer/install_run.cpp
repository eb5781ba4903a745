#include "installer/install_run.h"

#include <filesystem>
#include <system_error>

#include "installer/package_compile.h"
#include "installer/stop_request.h"
#include "installer/win_path.h"

namespace pkgsetup {
namespace {

void Add(InstallLog* log, std::string line) {
  if (log != nullptr) log->Add(std::move(line));
}

// An output folder setting of the IDE, expanded, with a trailing separator; empty when the IDE
// has no such setting or an empty one. The IDE's settings are Windows paths, so the separator is
// a backslash, also after a macro that nothing expanded; only a Unix path (a native compiler's)
// gets a slash.
std::string OutputFolder(Host& host, TIdeVersion version, std::string_view name) {
  std::string folder = ExpandIdeMacros(
      host, ReadUserRegString(host, IdeRegistryKey(version) + "\\Library", name).value_or(""),
      version);
  if (ExcludeTrailingSeparator(folder).empty()) return {};
  if (!IsPathSeparator(folder.back())) folder += folder[0] == '/' ? '/' : '\\';
  return folder;
}

// Why a folder setting names no folder that the installer may make or copy into: none at all
// (the root of the drive is no package folder either), or one that still holds a macro, which
// would make a folder "$(NAME)" wherever the installer was started. Empty when it names one.
std::string FolderProblem(const std::string& folder) {
  if (folder.empty()) return "no folder is set";
  if (folder.find("$(") != std::string::npos) return "a macro in it is not set for this IDE";
  return {};
}

void CreateFolder(Host& host, const std::string& folder) {
  if (!FolderProblem(folder).empty()) return;
  std::error_code ec;
  std::filesystem::create_directories(host.prefix.ToUnix(folder), ec);
}

// The log line for an output folder: where it is, or which setting is missing.
std::string FolderLine(const char* kind, const std::string& folder, TIdeVersion version,
                       const char* setting) {
  if (folder.empty()) {
    return std::string(kind) +
           " folder not set: " + std::string(GetIdeNames(version).display_name) + " has no \"" +
           setting + "\" value";
  }
  return std::string(kind) + " folder detected: \"" + folder + "\"";
}

bool CopyInto(Host& host, const std::string& file, const std::string& folder, InstallLog* log) {
  std::string problem = file.empty() ? "no file is set" : FolderProblem(folder);
  if (problem.empty()) {
    const std::string from = host.prefix.ToUnix(file);
    const std::string to_folder = host.prefix.ToUnix(folder);
    std::error_code ec = std::make_error_code(std::errc::no_such_file_or_directory);
    if (!from.empty() && !to_folder.empty()) {
      ec.clear();
      std::filesystem::copy_file(from, to_folder + ExtractFileName(from),
                                 std::filesystem::copy_options::overwrite_existing, ec);
    }
    if (!ec) return true;
    problem = ec.message();
  }
  Add(log, "Error copying \"" + file + "\"" + (folder.empty() ? "" : " to \"" + folder + "\"") +
               ": " + problem);
  return false;
}

// One entry of the list; false when it failed.
bool RunEntry(Host& host, const QX_Package& p, InstallLog* log, const RunHooks& hooks) {
  if (p.Version == TIdeVersion::None || !hooks.is_chosen || !hooks.is_chosen(p.Version)) {
    return true;
  }
  ThrowIfStopRequested();
  const std::string compiler = GetIdeDcc32Path(host, p.Version);
  switch (p.Kind) {
    case TPackageKind::Dpk:
    case TPackageKind::DpkNoInst: {
      const std::string folder = ExtractFilePath(p.SourceFile);
      CreateFolder(host, OutputFolder(host, p.Version, "Package DPL Output"));
      CreateFolder(host, OutputFolder(host, p.Version, "Package DCP Output"));
      const bool ok =
          CompilePackage(host, p.SourceFile, compiler, folder, p.Version, {}, log, folder);
      Add(log, ok ? "Complete." : "Failed.");
      return ok;
    }
    case TPackageKind::SourceDir:
      Add(log, "Updating search path...");
      AddToIdeSearchPath(host, p.SourceFile, p.Version);
      Add(log, "Complete.");
      return true;
    case TPackageKind::BplDcpCopy: {
      Add(log, "Copying files...");
      const std::string dpl = OutputFolder(host, p.Version, "Package DPL Output");
      Add(log, FolderLine("BPL", dpl, p.Version, "Package DPL Output"));
      const std::string dcp = OutputFolder(host, p.Version, "Package DCP Output");
      Add(log, FolderLine("DCP", dcp, p.Version, "Package DCP Output"));
      CreateFolder(host, dpl);
      CreateFolder(host, dcp);
      const bool bpl_ok = CopyInto(host, p.BplFile, dpl, log);
      const bool dcp_ok = CopyInto(host, p.DcpFile, dcp, log);
      Add(log, bpl_ok && dcp_ok ? "Complete." : "Failed.");
      return bpl_ok && dcp_ok;
    }
    case TPackageKind::Manual:
      if (hooks.show_message) hooks.show_message(p.Comment);
      return true;
    case TPackageKind::Bpl:
      return true;
  }
  return true;
}

}  // namespace

bool RunInstallation(Host& host, const PackageList& packages, InstallLog* log,
                     const RunHooks& hooks) {
  bool all_ok = true;
  try {
    for (const auto& entry : packages) {
      all_ok = RunEntry(host, *entry, log, hooks) && all_ok;
    }
  } catch (const RunInterrupted&) {
    // The step that was under way left nothing half-done behind it; the log says where it ended.
    Add(log, "Interrupted.");
    throw;
  }
  return all_ok;
}

}  // namespace pkgsetup
