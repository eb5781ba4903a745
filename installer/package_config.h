// The installer's configuration file pkgsetup.ini, read into the ordered entry list that Start
// works through. The list owns its entries; it is filled once and read on the owner's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "installer/ide.h"
#include "installer/profile.h"

namespace pkgsetup {

enum class TPackageKind : uint8_t { Bpl, Dpk, SourceDir, BplDcpCopy, Manual, DpkNoInst };

struct QX_Package {
  TIdeVersion Version = TIdeVersion::None;
  std::string SourceFile;
  TPackageKind Kind = TPackageKind::Bpl;
  std::string BplFile;
  std::string DcpFile;
  std::string Comment;
};

using PackageList = std::vector<std::unique_ptr<QX_Package>>;

TPackageKind PackageKindFromText(std::string_view type);
TIdeVersion IdeVersionFromConfig(int delphi_version);

// A path written in the file, made usable on this machine: a value with a colon (a drive path)
// or a leading slash is absolute and kept; any other value, its backslashes read as separators,
// is relative to `installer_folder` (which ends with a separator). `as_folder` adds a trailing
// separator to a relative value.
std::string ResolveConfigPath(std::string_view value, std::string_view installer_folder,
                              bool as_folder);

// Appends the entries of the file at `ini_path`; a missing file adds none. A file that cannot be
// read, or that has no [main] section (and so would silently install nothing, as when it is
// damaged or in an encoding that was not recognised), throws ProfileError and adds none.
void ReadPackageList(const std::string& ini_path, const std::string& installer_folder,
                     PackageList& list);
// The same for a file already read; `file_name` names it in the error message.
void ReadPackageList(const PrivateProfile& ini, std::string_view file_name,
                     const std::string& installer_folder, PackageList& list);

}  // namespace pkgsetup
