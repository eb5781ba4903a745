// Compiling a package source with an IDE's command-line compiler and registering the result in
// the IDE, and the search-path update that compilation and "sourcedir" entries share. Called on
// the window's thread; the log may be null.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "installer/ide.h"
#include "installer/install_log.h"

namespace pkgsetup {

bool ContainsTextNoCase(std::string_view text, std::string_view part);
// Whether a ";"-separated search path lists the folder as a whole entry, ignoring case and a
// trailing separator (C:\Comp is not in C:\Components).
bool SearchPathContains(std::string_view search_path, std::string_view folder);

void AddToIdeSearchPath(Host& host, std::string_view folder, TIdeVersion version);

struct PackageSourceInfo {
  bool success = false;
  bool run_only = false;
  std::string description;
  std::string compiled_path;
};
PackageSourceInfo ParsePackageSource(Host& host, std::string_view source_path,
                                     std::string_view output_folder);

bool RegisterPackage(Host& host, std::string_view source_path, std::string_view output_folder,
                     TIdeVersion version, InstallLog* log);

bool CompilePackage(Host& host, std::string_view source_path, std::string_view compiler_path,
                    std::string_view package_folder, TIdeVersion version,
                    const std::vector<std::string>& include_folders, InstallLog* log,
                    std::string_view unit_output_folder);

}  // namespace pkgsetup
