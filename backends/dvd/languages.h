// Language codes as a DVD holds them (ISO 639-1, two letters, in the IFO attributes) and as the
// framework reports them (a Windows LCID), and the player's defaults from the user's locale.
// Pure functions over constant tables, except PlayerLocale, which reads the environment: any
// thread.
#pragma once

#include <cstdint>
#include <string>

namespace mp::dvd {

// The LCID of an ISO 639-1 code with the language's default sublanguage ("de" gives 0x0407);
// 0 for an absent or unknown code. Case does not matter.
uint32_t LcidFromLanguageCode(char first, char second);

// The ISO 639-1 code of an LCID that LcidFromLanguageCode gives ("de" for 0x0407, the current
// code where an old one maps to the same LCID); empty for any other value.
std::string LanguageCodeFromLcid(uint32_t lcid);

// The user's language and country from LC_ALL, LC_MESSAGES or LANG ("de_AT.UTF-8" gives "de",
// "AT"); "en", "US" for the C locale or when none is set.
struct PlayerLocale {
  std::string language;  // two lower-case letters
  std::string country;   // two upper-case letters
};
PlayerLocale CurrentPlayerLocale();

}  // namespace mp::dvd
