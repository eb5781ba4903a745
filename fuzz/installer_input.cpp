/*
 * Checks the registry and configuration parsers on arbitrary bytes and aborts when a stated
 * property fails. Registry text is first parsed, written back and edited in memory; the untouched
 * input then goes to a file under a temporary prefix, where a Host runs the IDE lookups on it.
 * Configuration text is parsed, its sections are looked up by name and its entries are read into a
 * list. RegistryError and ProfileError are caught as possible outcomes of bad input.
 */
#include "fuzz/installer_input.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "installer/host.h"
#include "installer/ide.h"
#include "installer/package_config.h"
#include "installer/profile.h"
#include "installer/wine_registry.h"

namespace mp {

namespace {

using namespace pkgsetup;

// abort() raises SIGABRT, which libFuzzer reports as a crash, keeping the input that caused it.
void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz: %s\n", what);
  std::abort();
}

// A prefix with a drive C: and the registry file in it, made once per process.
const std::string& PrefixDir() {
  static const std::string dir = [] {
    auto d =
        std::filesystem::temp_directory_path() / ("mp-fuzz-registry-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d / "drive_c");
    std::filesystem::create_directories(d / "dosdevices");
    std::error_code ec;
    // The error_code overload reports a link that already exists without throwing, just as
    // create_directories accepts existing folders.
    std::filesystem::create_directory_symlink("../drive_c", d / "dosdevices" / "c:", ec);
    return d.string();
  }();
  return dir;
}

}  // namespace

void RegistryInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  RegistryFile file = RegistryFile::Parse(text);
  // Has to run before the edits below, which change what Serialize returns.
  Check(file.Serialize() == text, "a registry file read and written again changed");

  const std::string key = IdeRegistryKey(TIdeVersion::D7);
  (void)file.KeyExists(key);
  if (auto values = file.Values(key + "\\Library")) {
    for (const RegValue* v : *values) (void)RegistryFile::FormatValue(*v);
  }
  // An edit reads back, in the edited object and after the file is written and read again.
  const RegStamp stamp{1700000000, 133444736000000000ull};
  // Tab, quotes, newline and a final backslash put the quoting to the test: left unescaped, the
  // last backslash would swallow the closing quote.
  const std::string value = "C:\\Kit\t\"1\"\n\\";
  SetRegStringIn(file, key + "\\Known Packages", "C:\\Kit\\a.bpl", value, stamp);
  Check(RegStringIn(file, key + "\\Known Packages", "C:\\Kit\\a.bpl") == value,
        "a value set does not read back");
  RegistryFile again = RegistryFile::Parse(file.Serialize());
  Check(RegStringIn(again, key + "\\Known Packages", "C:\\Kit\\a.bpl") == value,
        "a value set does not read back from the written file");
  file.DeleteValue(key + "\\Known Packages", "C:\\Kit\\a.bpl", stamp);
  Check(!file.FindValue(key + "\\Known Packages", "C:\\Kit\\a.bpl"), "a deleted value remains");

  // The IDE lookups over the file as the installer reads it.
  const std::string reg = PrefixDir() + "/user.reg";
  {
    // The enclosing block closes the stream, which flushes the bytes before the Host is made.
    std::ofstream out(reg, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  Host host(PrefixDir(), reg);
  for (TIdeVersion v : {TIdeVersion::D7, TIdeVersion::D12}) {
    // The try sits inside the loop, so a RegistryError for D7 still leaves D12 to be looked up.
    try {
      (void)IsIdeInstalled(host, v);
      (void)GetIdeDcc32Path(host, v);
      (void)GetIdeSearchPath(host, v, true);
      (void)ExpandIdeMacros(host, "$(BDS)\\Lib;$(Delphi)\\Bin;$(BDSCOMMONDIR)", v);
    } catch (const RegistryError&) {
      // A value of the wrong type ends the lookup, as it should.
    }
  }
}

void IniInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  PrivateProfile ini = PrivateProfile::Parse(text);
  for (const std::string& name : ini.SectionNames()) {
    Check(ini.HasSection(name), "a section that was read is not found by its name");
  }
  (void)ini.ReadString("main", "packages_count");
  PackageList list;
  try {
    ReadPackageList(ini, "fuzz.ini", "/kit/", list);
  } catch (const ProfileError&) {
    // A refusal is accepted only when [main] is missing; refusing a file that has it ends the
    // process.
    Check(!ini.HasSection("main"), "a configuration with a [main] section was refused");
    return;
  }
  for (const auto& entry : list) {
    Check(entry->Comment.size() <= PrivateProfile::kMaxValueLength, "a value past its length");
  }
}

}  // namespace mp
