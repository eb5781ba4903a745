// The text form of a Wine registry hive (a prefix's user.reg): parsing, lookups and edits that
// keep every line they do not change byte for byte. A RegistryFile is a plain value owned by its
// user; it does no file I/O (see user_registry.h) and is not shared between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pkgsetup {

enum RegType : uint32_t {
  kRegNone = 0,
  kRegSz = 1,
  kRegExpandSz = 2,
  kRegBinary = 3,
  kRegDword = 4,
  kRegMultiSz = 7,
};

struct RegValue {
  std::string name;  // empty for the default value "@"
  uint32_t type = kRegSz;
  std::string text;            // UTF-8, for values written as strings (and hex(1)/hex(2) decoded)
  std::vector<uint8_t> bytes;  // dword (little-endian) and hex data
  bool IsText() const { return type == kRegSz || type == kRegExpandSz; }
};

// Times written into a key when it changes: the header's seconds and the #time= FILETIME.
struct RegStamp {
  int64_t unix_seconds = 0;
  uint64_t filetime = 0;
  static RegStamp Now();
};

class RegistryFile {
 public:
  // Never fails: lines that are not understood are kept as they are and otherwise ignored,
  // as Wine itself does.
  static RegistryFile Parse(std::string_view content);
  std::string Serialize() const;
  bool empty() const { return preamble_.empty() && blocks_.empty(); }

  // Key paths are relative to the hive root, separated by backslashes, compared ignoring case.
  // A key exists when a block names it or a block names a key below it.
  bool KeyExists(std::string_view key) const;
  const RegValue* FindValue(std::string_view key, std::string_view name) const;
  // The values of the key in file order, or nullopt when the key does not exist.
  std::optional<std::vector<const RegValue*>> Values(std::string_view key) const;

  // Creates the key when missing; replaces or adds the value.
  void SetValue(std::string_view key, const RegValue& value, const RegStamp& stamp);
  bool DeleteValue(std::string_view key, std::string_view name, const RegStamp& stamp);

  // The line that Wine would write for a value (without its final line break); `eol` ends the
  // lines inside a long hex value.
  static std::string FormatValue(const RegValue& value, std::string_view eol = "\n");

 private:
  struct Item {
    std::string raw;                // the line(s) exactly as read, with their line breaks
    std::optional<RegValue> value;  // set when the item is a value line
  };
  struct Block {
    std::string name;  // unescaped key path
    std::string header_raw;
    std::vector<Item> items;
  };

  Block* FindBlock(std::string_view key);
  const Block* FindBlock(std::string_view key) const;
  Block& CreateBlock(std::string_view key, const RegStamp& stamp);
  void Touch(Block& block, const RegStamp& stamp) const;

  std::vector<Item> preamble_;
  std::vector<Block> blocks_;
  // The line break of the file as read, used for every line added to it.
  std::string eol_ = "\n";
};

}  // namespace pkgsetup
