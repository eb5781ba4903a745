#include "installer/install_run.h"

#include <filesystem>
#include <system_error>

#include "installer/package_compile.h"
#include "installer/win_path.h"

namespace pkgsetup {
namespace {

void Add(InstallLog* log, std::string line) {
  if (log != nullptr) log->Add(std::move(line));
}

// An output folder setting of the IDE, expanded, with a trailing separator.
std::string OutputFolder(Host& host, TIdeVersion version, std::string_view name) {
  std::string value =
      ReadUserRegString(host, IdeRegistryKey(version) + "\\Library", name).value_or("");
  return IncludeTrailingSeparator(ExpandIdeMacros(host, value, version));
}

void CreateFolder(Host& host, const std::string& folder) {
  if (folder.empty()) return;
  std::error_code ec;
  std::filesystem::create_directories(host.prefix.ToUnix(folder), ec);
}

bool CopyInto(Host& host, const std::string& file, const std::string& folder, InstallLog* log) {
  std::error_code ec;
  const std::string from = host.prefix.ToUnix(file);
  const std::string to_folder = host.prefix.ToUnix(folder);
  if (file.empty()) {
    ec = std::make_error_code(std::errc::invalid_argument);
  } else if (from.empty() || to_folder.empty()) {
    ec = std::make_error_code(std::errc::no_such_file_or_directory);
  } else {
    std::filesystem::copy_file(from, to_folder + ExtractFileName(from),
                               std::filesystem::copy_options::overwrite_existing, ec);
  }
  if (!ec) return true;
  Add(log, "Error copying \"" + file + "\" to \"" + folder + "\": " + ec.message());
  return false;
}

}  // namespace

bool RunInstallation(Host& host, const PackageList& packages, InstallLog* log,
                     const RunHooks& hooks) {
  bool all_ok = true;
  for (const auto& entry : packages) {
    const QX_Package& p = *entry;
    if (p.Version == TIdeVersion::None || !hooks.is_chosen || !hooks.is_chosen(p.Version)) {
      continue;
    }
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
        all_ok = all_ok && ok;
        break;
      }
      case TPackageKind::SourceDir:
        Add(log, "Updating search path...");
        AddToIdeSearchPath(host, p.SourceFile, p.Version);
        Add(log, "Complete.");
        break;
      case TPackageKind::BplDcpCopy: {
        Add(log, "Copying files...");
        const std::string dpl = OutputFolder(host, p.Version, "Package DPL Output");
        Add(log, "BPL folder detected: \"" + dpl + "\"");
        const std::string dcp = OutputFolder(host, p.Version, "Package DCP Output");
        Add(log, "DCP folder detected: \"" + dcp + "\"");
        CreateFolder(host, dpl);
        CreateFolder(host, dcp);
        const bool bpl_ok = CopyInto(host, p.BplFile, dpl, log);
        const bool dcp_ok = CopyInto(host, p.DcpFile, dcp, log);
        Add(log, bpl_ok && dcp_ok ? "Complete." : "Failed.");
        all_ok = all_ok && bpl_ok && dcp_ok;
        break;
      }
      case TPackageKind::Manual:
        if (hooks.show_message) hooks.show_message(p.Comment);
        break;
      case TPackageKind::Bpl:
        break;
    }
  }
  return all_ok;
}

}  // namespace pkgsetup
