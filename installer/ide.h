// The Delphi IDE versions the installer serves, the registry primitives over HKEY_CURRENT_USER,
// the documents folders of the prefix, and the lookups of an IDE's folders, compiler, search
// paths and path macros. Every lookup reads the registry afresh. Called on the owner's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "installer/host.h"

namespace pkgsetup {

enum class TIdeVersion : uint8_t { None, D5, D6, D7, D9, D10, D11, D12 };

inline constexpr TIdeVersion kIdeVersions[] = {TIdeVersion::D5, TIdeVersion::D6,  TIdeVersion::D7,
                                               TIdeVersion::D9, TIdeVersion::D10, TIdeVersion::D11,
                                               TIdeVersion::D12};

struct IdeNames {
  std::string_view display_name;
  std::string_view short_name;
  std::string_view key;  // below HKEY_CURRENT_USER\SOFTWARE
};

IdeNames GetIdeNames(TIdeVersion version);
// "SOFTWARE\" and the version's key.
std::string IdeRegistryKey(TIdeVersion version);
std::optional<TIdeVersion> IdeVersionFromShortName(std::string_view short_name);

// A name=value list in the order the values were found.
using NameValueList = std::vector<std::pair<std::string, std::string>>;

// Registry primitives. A value that exists but holds no text raises RegistryError with
// "Invalid data type for '<name>'".
std::optional<std::string> ReadUserRegString(Host& host, std::string_view key,
                                             std::string_view name);
bool WriteUserRegString(Host& host, std::string_view key, std::string_view name,
                        std::string_view text);
bool DeleteUserRegValue(Host& host, std::string_view key, std::string_view name);
bool ReadUserRegValues(Host& host, std::string_view key, NameValueList& list);

// The text primitives on a registry's content, for a read-modify-write inside
// UserRegistry::Modify. SetRegStringIn answers false when the value already holds the text.
std::optional<std::string> RegStringIn(const RegistryFile& file, std::string_view key,
                                       std::string_view name);
bool SetRegStringIn(RegistryFile& file, std::string_view key, std::string_view name,
                    std::string_view text, const RegStamp& stamp);

// The prefix's documents folders as Windows paths with a trailing backslash, or empty when the
// prefix has no drive C:.
std::string GetMyDocumentsDir(Host& host);
std::string GetCommonDocumentsDir(Host& host);

std::string GetIdeRootDir(Host& host, TIdeVersion version);
std::string GetIdeDcc32Path(Host& host, TIdeVersion version);
bool IsIdeInstalled(Host& host, TIdeVersion version);
std::string GetIdeSearchPath(Host& host, TIdeVersion version, bool cpp);
std::string GetIdeProjectsDir(Host& host, TIdeVersion version);
std::string GetIdeCommonDir(Host& host, TIdeVersion version);
bool GetIdeEnvironmentVariables(Host& host, TIdeVersion version, NameValueList& list);
std::string ExpandIdeMacros(Host& host, std::string_view text, TIdeVersion version);

}  // namespace pkgsetup
