// Name-based GUIDs (RFC 4122 version 5: SHA-1 of a namespace and a name), so that something
// known only by its name keeps one class GUID across runs and machines. Pure functions; any
// thread.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/com/guid.h"

namespace mp {

// SHA-1 of data (FIPS 180-4).
std::array<uint8_t, 20> Sha1(std::string_view data);

// The version-5 GUID of name in namespace ns. The namespace's fields are hashed in network byte
// order and the result's fields are read the same way, so that the registry form equals the
// RFC's text form of the UUID (what uuid.uuid5 prints, in upper case and braces).
GUID NameBasedGuid(const GUID& ns, std::string_view name);

}  // namespace mp
