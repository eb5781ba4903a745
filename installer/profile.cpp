/*
 * Reads INI text into sections and entries and answers lookups by section and key without regard
 * to case. Load reads the file and hands its bytes to Parse, which decodes them to UTF-8 and
 * splits them into lines. Sections and entries are kept in file order, beside maps from the
 * upper-case name to the index of the first one, so duplicates stay stored but lookups never reach
 * them. ReadInteger goes through ReadString, so the length limit applies to it as well.
 */
#include "installer/profile.h"

#include <cstdint>

#include "installer/regular_file.h"
#include "installer/text_util.h"

namespace pkgsetup {
namespace {

std::string Truncate(std::string value) {
  if (value.size() <= PrivateProfile::kMaxValueLength) return value;
  // value[cut] is the first byte to go. If a three-byte character starts at 2046 and the limit is
  // 2047, that byte is a continuation, so cut steps back to 2046 and the character goes whole.
  size_t cut = PrivateProfile::kMaxValueLength;
  // Cut before a whole UTF-8 character, not inside one.
  while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;
  value.resize(cut);
  return value;
}

}  // namespace

std::optional<PrivateProfile> PrivateProfile::Load(const std::string& path) {
  RegularFile in(path);
  std::string content;
  // Absence is tested first because it is no error: the caller gets nullopt, while a file that is
  // there but cannot be read throws with its reason.
  if (!in.ok() && in.missing()) return std::nullopt;
  if (!in.ok() || !in.ReadAll(content)) {
    throw ProfileError("Cannot read the configuration file " + path + ": " + in.problem());
  }
  return Parse(content);
}

std::string PrivateProfile::DecodeText(std::string_view content) {
  if (content.substr(0, 3) == "\xEF\xBB\xBF") return std::string(content.substr(3));
  const bool le = content.substr(0, 2) == "\xFF\xFE";
  const bool be = content.substr(0, 2) == "\xFE\xFF";
  if (!le && !be) return std::string(content);
  // A last odd byte is half a character and is dropped.
  std::u16string units;
  units.reserve(content.size() / 2);
  for (size_t i = 2; i + 1 < content.size(); i += 2) {
    // For U+20AC little-endian stores AC 20 and big-endian 20 AC; both give 0x20AC. Where char is
    // signed, AC without the cast would be sign-extended and spoil the high byte.
    const auto lo = static_cast<unsigned char>(content[i + (be ? 1 : 0)]);
    const auto hi = static_cast<unsigned char>(content[i + (be ? 0 : 1)]);
    units.push_back(static_cast<char16_t>(lo | (hi << 8)));
  }
  return Utf16ToUtf8(units);
}

PrivateProfile PrivateProfile::Parse(std::string_view raw) {
  PrivateProfile p;
  const std::string text = DecodeText(raw);
  const std::string_view content(text);
  Section* current = nullptr;
  size_t pos = 0;
  while (pos < content.size()) {
    size_t end = content.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = content.size();
    std::string line = TrimBlanks(content.substr(pos, end - pos));
    pos = end;
    if (pos < content.size() && content[pos] == '\r') ++pos;
    if (pos < content.size() && content[pos] == '\n') ++pos;

    if (line.empty() || line[0] == ';') continue;
    // A header runs to the line's last "]"; a line without one is no header, so a damaged
    // "[main" opens no section, and the lines after it belong to the section before it.
    if (line[0] == '[' && line.find(']') != std::string::npos) {
      std::string name = TrimBlanks(line.substr(1, line.rfind(']') - 1));
      // The index is the size before the push_back below, so this must come first; try_emplace
      // leaves an earlier section of the same name in place.
      p.first_section_.try_emplace(UpperAscii(name), p.sections_.size());
      p.sections_.push_back(Section{name, {}, {}});
      // Taken anew after each push_back, as growth may move the sections.
      current = &p.sections_.back();
      continue;
    }
    if (current == nullptr) continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    // Trimmed before the quotes go, so blanks inside them survive. Only the first "=" splits, so a
    // value may hold more.
    std::string value = TrimBlanks(std::string_view(line).substr(eq + 1));
    // A value in one pair of matching quotes loses them, as the profile functions do.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    std::string key = TrimBlanks(std::string_view(line).substr(0, eq));
    current->first_entry.try_emplace(UpperAscii(key), current->entries.size());
    current->entries.push_back(Entry{std::move(key), std::move(value)});
  }
  return p;
}

std::string PrivateProfile::ReadString(std::string_view section, std::string_view key,
                                       std::string_view default_value) const {
  if (auto s = first_section_.find(UpperAscii(section)); s != first_section_.end()) {
    const Section& sec = sections_[s->second];
    if (auto e = sec.first_entry.find(UpperAscii(key)); e != sec.first_entry.end()) {
      // Cut on reading only; the stored value keeps its full length.
      return Truncate(sec.entries[e->second].value);
    }
  }
  return Truncate(std::string(default_value));
}

bool PrivateProfile::HasSection(std::string_view section) const {
  return first_section_.count(UpperAscii(section)) != 0;
}

std::vector<std::string> PrivateProfile::SectionNames() const {
  std::vector<std::string> names;
  for (const Section& s : sections_) names.push_back(s.name);
  return names;
}

std::optional<int> ParseProfileInteger(std::string_view text) {
  std::string t = TrimBlanks(text);
  std::string_view s(t);
  bool negative = false;
  // The sign comes before the base mark: -$10 is -16, $-10 is refused.
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (!s.empty() && s[0] == '$') {
    base = 16;
    s.remove_prefix(1);
  } else if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  if (s.empty()) return std::nullopt;
  int64_t value = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    value = value * base + d;
    // Checked at each digit, so the next step is at most 2^32 * 16 + 15 and cannot overflow 64
    // bits.
    if (value > (int64_t{1} << 32)) return std::nullopt;
  }
  // Done before the 32-bit wrap, so -2147483648 is accepted, while -$FFFFFFFF stays below the
  // range and is refused.
  if (negative) value = -value;
  // Hexadecimal text spells the 32 bits, so $FFFFFFFF is -1.
  if (base == 16 && value > INT32_MAX && value <= UINT32_MAX) value -= (int64_t{1} << 32);
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<int>(value);
}

int PrivateProfile::ReadInteger(std::string_view section, std::string_view key,
                                int default_value) const {
  // Malformed text gives the default, not its leading digits: 12abc is not 12.
  return ParseProfileInteger(ReadString(section, key)).value_or(default_value);
}

}  // namespace pkgsetup
