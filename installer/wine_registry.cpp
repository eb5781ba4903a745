/*
 * Turns the text of a Wine registry file into a preamble and key blocks, answers lookups from them
 * and edits them in memory. Parse stores the lines raw, with a decoded value beside them where
 * they form a value it understands; Serialize joins only the raw text, so decoding does not affect
 * what is written back. SetValue and DeleteValue replace, insert or erase whole items and finish
 * with Touch, which renews the key's two times. ParseEscaped and Escape are the two directions of
 * the text escaping, ParseHexBytes and FormatValue those of hex data.
 */
#include "installer/wine_registry.h"

#include <chrono>
#include <cstdio>

#include "installer/text_util.h"

namespace pkgsetup {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes off every trailing CR and LF, so a line of CR LF alone compares equal to an empty string,
// which the blank-line tests in the edits rely on.
std::string_view StripLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

// The line break that ends `raw`; `fallback` for a last line that has none.
std::string LineEndOf(std::string_view raw, const std::string& fallback) {
  if (raw.size() >= 2 && raw.substr(raw.size() - 2) == "\r\n") return "\r\n";
  if (!raw.empty() && raw.back() == '\n') return "\n";
  return fallback;
}

// Reads Wine's escaped text from `s` at `pos` up to the unescaped `end` character, which it
// consumes. Plain bytes are taken as UTF-8, since a hand-edited file may hold them; Wine itself
// writes every non-ASCII character as \x escapes of UTF-16 units.
bool ParseEscaped(std::string_view s, size_t& pos, char end, std::string& out) {
  // Escapes give UTF-16 units while plain bytes are UTF-8, so plain bytes are gathered up to the
  // next escape and converted together; converting them singly would break a multi-byte character.
  std::u16string units;
  std::string plain;
  auto flush_plain = [&] {
    units += Utf8ToUtf16(plain);
    plain.clear();
  };
  while (pos < s.size()) {
    char c = s[pos];
    if (c == end) {
      ++pos;
      flush_plain();
      out = Utf16ToUtf8(units);
      return true;
    }
    if (c != '\\') {
      plain += c;
      ++pos;
      continue;
    }
    flush_plain();
    ++pos;
    if (pos >= s.size()) break;
    char e = s[pos++];
    switch (e) {
      case 'a':
        units += u'\a';
        break;
      case 'b':
        units += u'\b';
        break;
      case 'e':
        units += char16_t{27};
        break;
      case 'f':
        units += u'\f';
        break;
      case 'n':
        units += u'\n';
        break;
      case 'r':
        units += u'\r';
        break;
      case 't':
        units += u'\t';
        break;
      case 'v':
        units += u'\v';
        break;
      case 'x': {
        // Takes at most four digits: \x00e9t gives U+00E9 and then t, while in \xe9\x20ac the
        // backslash ends the first escape after two. With no digit at all the x stands for itself.
        unsigned v = 0;
        int n = 0;
        while (n < 4 && pos < s.size() && HexDigit(s[pos]) >= 0) {
          v = v * 16 + static_cast<unsigned>(HexDigit(s[pos++]));
          ++n;
        }
        units += n == 0 ? u'x' : static_cast<char16_t>(v);
        break;
      }
      default:
        // Up to three octal digits, so \0two is a NUL followed by two. Any other character stands
        // for itself, as in \" and \\; it joins the plain bytes since it may begin a UTF-8
        // sequence.
        if (e >= '0' && e <= '7') {
          unsigned v = static_cast<unsigned>(e - '0');
          for (int n = 1; n < 3 && pos < s.size() && s[pos] >= '0' && s[pos] <= '7'; ++n) {
            v = v * 8 + static_cast<unsigned>(s[pos++] - '0');
          }
          units += static_cast<char16_t>(v);
        } else {
          plain += e;
        }
    }
  }
  return false;
}

// Wine's escaping: control characters as C escapes or octal, non-ASCII as \x of UTF-16 units,
// the backslash and the two characters in `specials` with a backslash. Octal and hex escapes are
// written at full width so that a following digit cannot be read as part of them.
std::string Escape(std::string_view utf8, std::string_view specials) {
  // Indexed by the control character's code: entry 9, the tab, is t and gives \t. A dot means
  // there is no short form, so code 1 becomes \001.
  static constexpr char kEscapes[] = ".......abtnvfr.............e....";
  std::string out;
  for (char16_t u : Utf8ToUtf16(utf8)) {
    char buf[16];
    if (u < 32) {
      if (kEscapes[u] != '.') {
        out += '\\';
        out += kEscapes[u];
      } else {
        // Three digits are the most ParseEscaped takes, so code 1 before a 7 is written \0017 and
        // reads back as those two characters.
        std::snprintf(buf, sizeof buf, "\\%03o", static_cast<unsigned>(u));
        out += buf;
      }
    } else if (u > 127) {
      std::snprintf(buf, sizeof buf, "\\x%04x", static_cast<unsigned>(u));
      out += buf;
    } else {
      char c = static_cast<char>(u);
      if (c == '\\' || specials.find(c) != std::string_view::npos) out += '\\';
      out += c;
    }
  }
  return out;
}

// Reads little-endian pairs, so 41,00,42,00,00,00 gives AB: trailing NULs are dropped, and so is
// an odd byte at the end. NULs between characters stay, which keeps the parts of a multi-string
// apart.
std::string DecodeUtf16Le(const std::vector<uint8_t>& bytes) {
  std::u16string units;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    units += static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
  }
  while (!units.empty() && units.back() == 0) units.pop_back();
  return Utf16ToUtf8(units);
}

// Hex bytes "aa,bb,..."; returns false on anything else. `more` tells whether the text ended
// with the continuation backslash.
bool ParseHexBytes(std::string_view s, std::vector<uint8_t>& out, bool& more) {
  more = false;
  size_t i = 0;
  for (;;) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i >= s.size()) return true;
    if (s[i] == '\\') {
      more = true;
      return true;
    }
    if (i + 1 >= s.size() || HexDigit(s[i]) < 0 || HexDigit(s[i + 1]) < 0) return false;
    out.push_back(static_cast<uint8_t>(HexDigit(s[i]) * 16 + HexDigit(s[i + 1])));
    i += 2;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i < s.size() && s[i] == ',') ++i;
  }
}

// Block order is decided part by part because a space sorts before a backslash: as plain strings,
// Kit Plus would come between Kit and Kit\Types and separate the child from its parent.
std::vector<std::string> UpperComponents(std::string_view key) {
  return Split(UpperAscii(key), '\\');
}

// Wine keeps values sorted by name ignoring case, shorter first on a common prefix.
bool NameLess(std::string_view a, std::string_view b) {
  std::string ua = UpperAscii(a), ub = UpperAscii(b);
  return ua < ub;
}

std::string NormalizeKey(std::string_view key) {
  while (!key.empty() && key.front() == '\\') key.remove_prefix(1);
  while (!key.empty() && key.back() == '\\') key.remove_suffix(1);
  return std::string(key);
}

std::string FormatStamp(uint64_t filetime) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "#time=%llx", static_cast<unsigned long long>(filetime));
  return buf;
}

}  // namespace

// Both times come from one clock reading and so name the same moment. The added constant is the
// 11,644,473,600 seconds from 1601 to 1970 in 100 ns units.
RegStamp RegStamp::Now() {
  using namespace std::chrono;
  auto now = system_clock::now().time_since_epoch();
  RegStamp s;
  s.unix_seconds = duration_cast<seconds>(now).count();
  // FILETIME counts 100 ns units from 1601-01-01.
  s.filetime =
      static_cast<uint64_t>(duration_cast<nanoseconds>(now).count() / 100) + 116444736000000000ULL;
  return s;
}

RegistryFile RegistryFile::Parse(std::string_view content) {
  RegistryFile file;
  std::vector<std::string_view> lines;
  // Each piece keeps its own line break and none is empty, so `back()` below is valid and joining
  // the pieces gives the content back.
  for (size_t pos = 0; pos < content.size();) {
    size_t nl = content.find('\n', pos);
    size_t end = nl == std::string_view::npos ? content.size() : nl + 1;
    lines.push_back(content.substr(pos, end - pos));
    pos = end;
  }

  // A file written on Windows, or edited there, has CR LF breaks; what is added keeps them.
  for (std::string_view l : lines) {
    if (l.back() == '\n') {
      if (l.size() >= 2 && l[l.size() - 2] == '\r') file.eol_ = "\r\n";
      break;
    }
  }

  // Chosen afresh for every line: until the first key header lines go to the preamble, afterwards
  // to the newest block.
  auto items = [&]() -> std::vector<Item>& {
    return file.blocks_.empty() ? file.preamble_ : file.blocks_.back().items;
  };

  for (size_t li = 0; li < lines.size(); ++li) {
    std::string_view raw = lines[li];
    std::string_view line = StripLineEnd(raw);
    if (!line.empty() && line[0] == '[') {
      size_t pos = 1;
      std::string name;
      if (ParseEscaped(line, pos, ']', name)) {
        Block b;
        b.name = NormalizeKey(name);
        b.header_raw = std::string(raw);
        file.blocks_.push_back(std::move(b));
        continue;
      }
    }
    Item item{std::string(raw), std::nullopt};
    if (!file.blocks_.empty() && !line.empty() && (line[0] == '"' || line[0] == '@')) {
      RegValue v;
      size_t pos = 0;
      bool ok = true;
      if (line[0] == '@') {
        pos = 1;
      } else {
        pos = 1;
        ok = ParseEscaped(line, pos, '"', v.name);
      }
      if (ok && pos < line.size() && line[pos] == '=') {
        std::string_view data = line.substr(pos + 1);
        // From here each form must set `ok` itself, so an unknown or malformed one leaves the item
        // without a value: lookups pass over it and Serialize still writes it.
        ok = false;
        if (!data.empty() && data[0] == '"') {
          size_t p = 1;
          v.type = kRegSz;
          ok = ParseEscaped(data, p, '"', v.text);
        } else if (data.substr(0, 4) == "str:" || data.substr(0, 4) == "str(") {
          size_t p = 3;
          unsigned type = kRegSz;
          if (data[3] == '(') {
            size_t close = data.find(')');
            if (close != std::string_view::npos) {
              type = static_cast<unsigned>(
                  std::strtoul(std::string(data.substr(4, close - 4)).c_str(), nullptr, 16));
              p = close + 1;
            }
          }
          if (p + 1 < data.size() && data[p] == ':' && data[p + 1] == '"') {
            p += 2;
            v.type = type;
            ok = ParseEscaped(data, p, '"', v.text);
          }
        } else if (data.substr(0, 6) == "dword:") {
          std::string_view digits = data.substr(6);
          uint32_t d = 0;
          size_t n = 0;
          // Stopping at eight digits keeps the value within 32 bits; `n` also tells a missing
          // number from a zero.
          while (n < digits.size() && n < 8 && HexDigit(digits[n]) >= 0) {
            d = d * 16 + static_cast<uint32_t>(HexDigit(digits[n]));
            ++n;
          }
          if (n > 0) {
            v.type = kRegDword;
            v.bytes = {static_cast<uint8_t>(d), static_cast<uint8_t>(d >> 8),
                       static_cast<uint8_t>(d >> 16), static_cast<uint8_t>(d >> 24)};
            ok = true;
          }
        } else if (data.substr(0, 3) == "hex") {
          size_t p = 3;
          unsigned type = kRegBinary;
          bool head_ok = true;
          if (p < data.size() && data[p] == '(') {
            size_t close = data.find(')');
            head_ok = close != std::string_view::npos && close > p + 1;
            if (head_ok) {
              std::string digits(data.substr(p + 1, close - p - 1));
              // strtoul would accept a sign or leading space and stop quietly at a bad character,
              // so each digit is checked first.
              for (char c : digits) head_ok = head_ok && HexDigit(c) >= 0;
              if (head_ok) type = static_cast<unsigned>(std::strtoul(digits.c_str(), nullptr, 16));
              p = close + 1;
            }
          }
          if (head_ok && p < data.size() && data[p] == ':') {
            v.type = type;
            bool more = false;
            ok = ParseHexBytes(data.substr(p + 1), v.bytes, more);
            // A long value goes on over lines that end with a backslash.
            while (ok && more && li + 1 < lines.size()) {
              // Moving the outer index keeps these lines from being read again as items of their
              // own. The raw text is added before parsing, so a line that turns out bad is still
              // written back.
              ++li;
              item.raw += lines[li];
              ok = ParseHexBytes(StripLineEnd(lines[li]), v.bytes, more);
            }
            if (ok && (type == kRegSz || type == kRegExpandSz || type == kRegMultiSz)) {
              v.text = DecodeUtf16Le(v.bytes);
            }
          }
        }
        if (ok) item.value = std::move(v);
      }
    }
    items().push_back(std::move(item));
  }
  return file;
}

std::string RegistryFile::Serialize() const {
  std::string out;
  for (const Item& i : preamble_) out += i.raw;
  for (const Block& b : blocks_) {
    out += b.header_raw;
    for (const Item& i : b.items) out += i.raw;
  }
  return out;
}

const RegistryFile::Block* RegistryFile::FindBlock(std::string_view key) const {
  std::string k = NormalizeKey(key);
  for (const Block& b : blocks_) {
    if (EqualsNoCase(b.name, k)) return &b;
  }
  return nullptr;
}

RegistryFile::Block* RegistryFile::FindBlock(std::string_view key) {
  return const_cast<Block*>(static_cast<const RegistryFile*>(this)->FindBlock(key));
}

bool RegistryFile::KeyExists(std::string_view key) const {
  std::string k = NormalizeKey(key);
  if (k.empty()) return true;
  for (const Block& b : blocks_) {
    if (EqualsNoCase(b.name, k)) return true;
    // The backslash check keeps Software\Ki from matching Software\Kit, where the character after
    // the prefix is t.
    if (b.name.size() > k.size() && b.name[k.size()] == '\\' &&
        EqualsNoCase(std::string_view(b.name).substr(0, k.size()), k)) {
      return true;
    }
  }
  return false;
}

// The result points into the block's items, so a later edit of the file may leave it dangling.
const RegValue* RegistryFile::FindValue(std::string_view key, std::string_view name) const {
  const Block* b = FindBlock(key);
  if (b == nullptr) return nullptr;
  for (const Item& i : b->items) {
    if (i.value && EqualsNoCase(i.value->name, name)) return &*i.value;
  }
  return nullptr;
}

std::optional<std::vector<const RegValue*>> RegistryFile::Values(std::string_view key) const {
  if (!KeyExists(key)) return std::nullopt;
  std::vector<const RegValue*> out;
  // A key known only through its children has no block; the result is then an empty list, not
  // nullopt.
  if (const Block* b = FindBlock(key)) {
    for (const Item& i : b->items) {
      if (i.value) out.push_back(&*i.value);
    }
  }
  return out;
}

std::string RegistryFile::FormatValue(const RegValue& value, std::string_view eol) {
  std::string out = value.name.empty() ? "@=" : "\"" + Escape(value.name, "\"\"") + "\"=";
  if (value.type == kRegSz || value.type == kRegExpandSz || value.type == kRegMultiSz) {
    if (value.type != kRegSz) {
      char buf[24];
      std::snprintf(buf, sizeof buf, "str(%x):", value.type);
      out += buf;
    }
    out += "\"" + Escape(value.text, "\"\"") + "\"";
    return out;
  }
  if (value.type == kRegDword && value.bytes.size() == 4) {
    char buf[24];
    // Lowest byte first: 1f,00,00,00 gives dword:0000001f. The top byte is cast before the shift
    // because it could overflow an int.
    uint32_t d = value.bytes[0] | (value.bytes[1] << 8) | (value.bytes[2] << 16) |
                 (static_cast<uint32_t>(value.bytes[3]) << 24);
    std::snprintf(buf, sizeof buf, "dword:%08x", d);
    return out + buf;
  }
  char buf[24];
  if (value.type == kRegBinary) {
    std::snprintf(buf, sizeof buf, "hex:");
  } else {
    std::snprintf(buf, sizeof buf, "hex(%x):", value.type);
  }
  out += buf;
  // Wine wraps hex data after about 76 characters, going on over an indented line.
  size_t count = out.size();
  // `count` includes the name: "Binary"=hex: is 13 characters and each byte with its comma adds
  // three, so the 22nd byte brings it to 79 and breaks the line. Later lines start at 2 and hold
  // 25 bytes. The last byte gets neither comma nor backslash, since a backslash would draw the
  // next line into the value.
  for (size_t i = 0; i < value.bytes.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%02x", value.bytes[i]);
    out += buf;
    count += 2;
    if (i + 1 < value.bytes.size()) {
      out += ',';
      if (++count > 76) {
        out += "\\";
        out += eol;
        out += "  ";
        count = 2;
      }
    }
  }
  return out;
}

// Works on the raw text: the header stays as spelled up to its closing bracket and the rest
// becomes the new seconds. The first #time= line is rewritten or, when there is none, one is added
// right under the header.
void RegistryFile::Touch(Block& block, const RegStamp& stamp) const {
  std::string_view head = StripLineEnd(block.header_raw);
  size_t pos = 1;
  std::string ignored;
  ParseEscaped(head, pos, ']', ignored);
  block.header_raw = std::string(head.substr(0, pos)) + " " + std::to_string(stamp.unix_seconds) +
                     LineEndOf(block.header_raw, eol_);
  for (Item& i : block.items) {
    if (!i.value && i.raw.rfind("#time=", 0) == 0) {
      i.raw = FormatStamp(stamp.filetime) + LineEndOf(i.raw, eol_);
      return;
    }
  }
  block.items.insert(block.items.begin(), Item{FormatStamp(stamp.filetime) + eol_, std::nullopt});
}

// Inserts before the first block that sorts after the new key, or at the end. The caller must
// first have found that the key has no block, and the returned reference holds only until blocks_
// changes again.
RegistryFile::Block& RegistryFile::CreateBlock(std::string_view key, const RegStamp& stamp) {
  std::string name = NormalizeKey(key);
  std::vector<std::string> comps = UpperComponents(name);
  size_t at = blocks_.size();
  for (size_t i = 0; i < blocks_.size(); ++i) {
    if (comps < UpperComponents(blocks_[i].name)) {
      at = i;
      break;
    }
  }
  // Blocks are separated by an empty line, which Wine keeps at the end of the block before; the
  // first block of an empty file needs none.
  std::vector<Item>& before = at == 0 ? preamble_ : blocks_[at - 1].items;
  if (!before.empty() && !before.back().raw.empty() && before.back().raw.back() != '\n') {
    before.back().raw += eol_;
  }
  const bool needs_separator = before.empty() ? at > 0 : StripLineEnd(before.back().raw) != "";
  if (needs_separator) before.push_back(Item{eol_, std::nullopt});
  Block b;
  b.name = name;
  b.header_raw = "[" + Escape(name, "[]") + "] " + std::to_string(stamp.unix_seconds) + eol_;
  b.items.push_back(Item{FormatStamp(stamp.filetime) + eol_, std::nullopt});
  // With a block after it the new key needs its own separating empty line; as the last block it
  // ends without one.
  if (at < blocks_.size()) b.items.push_back(Item{eol_, std::nullopt});
  return *blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(at), std::move(b));
}

void RegistryFile::SetValue(std::string_view key, const RegValue& value, const RegStamp& stamp) {
  Block* b = FindBlock(key);
  if (b == nullptr) b = &CreateBlock(key, stamp);
  Item fresh{FormatValue(value, eol_) + eol_, value};
  size_t insert_at = b->items.size();
  bool found_greater = false;
  size_t after_last_content = 0;
  size_t after_last_value = 0;
  for (size_t i = 0; i < b->items.size(); ++i) {
    Item& it = b->items[i];
    if (it.value && EqualsNoCase(it.value->name, value.name)) {
      const std::string eol = LineEndOf(it.raw, eol_);
      fresh.raw = FormatValue(value, eol) + eol;
      it = std::move(fresh);
      Touch(*b, stamp);
      return;
    }
    // The loop goes on past the first greater name, because in an unsorted key the value itself
    // may still follow and must be replaced, not doubled.
    if (it.value && !found_greater && NameLess(value.name, it.value->name)) {
      insert_at = i;
      found_greater = true;
    }
    if (it.value) after_last_value = i + 1;
    if (StripLineEnd(it.raw) != "") after_last_content = i + 1;
  }
  // After the last value; in a key without values, after its time and other marks.
  if (!found_greater) insert_at = after_last_value > 0 ? after_last_value : after_last_content;
  if (insert_at > 0 && b->items[insert_at - 1].raw.back() != '\n') {
    b->items[insert_at - 1].raw += eol_;
  }
  b->items.insert(b->items.begin() + static_cast<std::ptrdiff_t>(insert_at), std::move(fresh));
  Touch(*b, stamp);
}

// Removes the first match together with its continuation lines, which belong to the same item. The
// times change only when something was removed.
bool RegistryFile::DeleteValue(std::string_view key, std::string_view name, const RegStamp& stamp) {
  Block* b = FindBlock(key);
  if (b == nullptr) return false;
  for (size_t i = 0; i < b->items.size(); ++i) {
    if (b->items[i].value && EqualsNoCase(b->items[i].value->name, name)) {
      b->items.erase(b->items.begin() + static_cast<std::ptrdiff_t>(i));
      Touch(*b, stamp);
      return true;
    }
  }
  return false;
}

}  // namespace pkgsetup
