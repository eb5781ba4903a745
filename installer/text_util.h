// Small text helpers of the installer: ASCII case folding, UTF-8 <-> UTF-16, splitting.
// Pure functions over values; any thread may call them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pkgsetup {

std::string UpperAscii(std::string_view text);
bool EqualsNoCase(std::string_view a, std::string_view b);
// Position of the first occurrence of `part` at or after `from`, ignoring ASCII case; npos if none.
size_t FindNoCase(std::string_view text, std::string_view part, size_t from = 0);
// Replaces every occurrence, ignoring ASCII case; replaced text is not scanned again.
std::string ReplaceAllNoCase(std::string_view text, std::string_view pattern,
                             std::string_view replacement);
// Drops blanks (spaces and tabs) at both ends.
std::string TrimBlanks(std::string_view text);
std::vector<std::string> Split(std::string_view text, char separator);

// Invalid UTF-8 bytes become U+FFFD; lone surrogates likewise in the other direction.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace pkgsetup
