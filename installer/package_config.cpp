#include "installer/package_config.h"

#include <algorithm>
#include <set>

#include "installer/text_util.h"
#include "installer/win_path.h"

namespace pkgsetup {

TPackageKind PackageKindFromText(std::string_view type) {
  if (type == "dpk") return TPackageKind::Dpk;
  if (type == "sourcedir") return TPackageKind::SourceDir;
  if (type == "bpl_dcp_copy") return TPackageKind::BplDcpCopy;
  if (type == "manual") return TPackageKind::Manual;
  if (type == "dpk_noinst") return TPackageKind::DpkNoInst;
  return TPackageKind::Bpl;
}

TIdeVersion IdeVersionFromConfig(int delphi_version) {
  switch (delphi_version) {
    case 6:
      return TIdeVersion::D6;
    case 7:
      return TIdeVersion::D7;
    case 2005:
      return TIdeVersion::D9;
    case 2006:
      return TIdeVersion::D10;
    case 2007:
      return TIdeVersion::D11;
    case 2009:
      return TIdeVersion::D12;
    default:
      return TIdeVersion::None;
  }
}

std::string ResolveConfigPath(std::string_view value, std::string_view installer_folder,
                              bool as_folder) {
  if (value.find(':') != std::string_view::npos) return std::string(value);
  std::string path = BackslashesToSlashes(value);
  if (!value.empty() && value[0] == '/') return path;
  std::string out = std::string(installer_folder) + path;
  if (as_folder && !out.empty() && out.back() != '/') out += '/';
  return out;
}

void ReadPackageList(const std::string& ini_path, const std::string& installer_folder,
                     PackageList& list) {
  std::optional<PrivateProfile> ini = PrivateProfile::Load(ini_path);
  if (ini) ReadPackageList(*ini, ini_path, installer_folder, list);
}

void ReadPackageList(const PrivateProfile& ini, std::string_view file_name,
                     const std::string& installer_folder, PackageList& list) {
  if (!ini.HasSection("main")) {
    std::string why = "The configuration file " + std::string(file_name) + " has no [main] section";
    const std::vector<std::string> sections = ini.SectionNames();
    if (sections.empty()) why += " (no section header was found in it)";
    throw ProfileError(why);
  }
  const int count = ini.ReadInteger("main", "packages_count", 0);

  // Only the entry sections that the file holds are read: a missing one would give an entry of
  // no kind and no IDE, which Start passes over, and a count of two thousand million beside a
  // section numbered as high must not make as many of them. Section names are decimal without
  // leading zeros, so "package_01" is no entry.
  std::set<int> numbers;
  for (const std::string& name : ini.SectionNames()) {
    if (name.size() > 8 && EqualsNoCase(std::string_view(name).substr(0, 8), "package_") &&
        name[8] != '0' &&
        std::all_of(name.begin() + 8, name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      std::optional<int> n = ParseProfileInteger(std::string_view(name).substr(8));
      if (n && *n <= count) numbers.insert(*n);
    }
  }

  for (int n : numbers) {
    const std::string section = "package_" + std::to_string(n);
    auto entry = std::make_unique<QX_Package>();
    entry->Kind = PackageKindFromText(ini.ReadString(section, "type"));
    entry->Version = IdeVersionFromConfig(ini.ReadInteger(section, "delphi_version", 0));
    const std::string filename = ini.ReadString(section, "filename");
    const std::string bpl = ini.ReadString(section, "bpl");
    const std::string dcp = ini.ReadString(section, "dcp");
    entry->Comment = ini.ReadString(section, "comment");
    entry->SourceFile =
        ResolveConfigPath(filename, installer_folder, entry->Kind == TPackageKind::SourceDir);
    // The compiled files resolve like the source, so a run does not depend on the folder the
    // installer was started from.
    entry->BplFile = bpl.empty() ? bpl : ResolveConfigPath(bpl, installer_folder, false);
    entry->DcpFile = dcp.empty() ? dcp : ResolveConfigPath(dcp, installer_folder, false);
    list.push_back(std::move(entry));
  }
}

}  // namespace pkgsetup
