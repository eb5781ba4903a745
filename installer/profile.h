// A configuration file read with the private-profile rules of Windows: sections and keys match
// ignoring case, the first section and key of a name win, blanks around a value are dropped and
// a text is at most 2047 characters. The text is UTF-16 (little- or big-endian) or UTF-8 when it
// starts with that encoding's byte-order mark, and otherwise taken as it is; lines end with CR,
// LF or CR LF. The file is read once and indexed, so that a lookup costs
// the same in a file of fifty thousand sections as in one of five; the object is a plain value.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pkgsetup {

class ProfileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class PrivateProfile {
 public:
  // nullopt when no file is at the path; ProfileError when the file cannot be read, is no
  // regular file or is too large to be a configuration.
  static std::optional<PrivateProfile> Load(const std::string& path);
  static PrivateProfile Parse(std::string_view content);
  // The file's bytes as UTF-8: one byte-order mark decides the encoding and is dropped; a second
  // one is an ordinary character of the first line.
  static std::string DecodeText(std::string_view content);

  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view default_value = "") const;
  // Decimal, or hexadecimal after 0x or $, with an optional sign; anything else, or a number
  // outside 32 bits, gives the default.
  int ReadInteger(std::string_view section, std::string_view key, int default_value) const;

  bool HasSection(std::string_view section) const;
  std::vector<std::string> SectionNames() const;

  static constexpr size_t kMaxValueLength = 2047;

 private:
  struct Entry {
    std::string key;
    std::string value;
  };
  struct Section {
    std::string name;
    std::vector<Entry> entries;
    // Upper-cased key -> its first entry.
    std::unordered_map<std::string, size_t> first_entry;
  };
  std::vector<Section> sections_;
  // Upper-cased name -> the first section of that name; later ones are never read.
  std::unordered_map<std::string, size_t> first_section_;
};

std::optional<int> ParseProfileInteger(std::string_view text);

}  // namespace pkgsetup
