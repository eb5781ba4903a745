// Feeds arbitrary bytes to the installer's readers: as a registry file (user.reg: parsed, written
// back, edited, and read through the IDE lookups), and as the configuration file (pkgsetup.ini:
// decoded, parsed and read into the entry list). What must hold beyond "no crash, no hang, no
// leak" is checked and ends the process when it does not: a registry file is written back byte
// for byte, and a value set reads back. Shared by the libFuzzer targets and the replay tests.
// One thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mp {
void RegistryInput(const uint8_t* data, size_t size);
void IniInput(const uint8_t* data, size_t size);
}  // namespace mp
