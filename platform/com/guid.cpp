/*
 * Converts GUIDs to and from their braced text form. Both directions rely on the same fixed
 * positions: braces at 0 and 37, dashes at 9, 14, 19 and 24.
 */
#include "platform/com/guid.h"

#include <cstdio>

std::string GuidToString(REFGUID g) {
  // Room for 38 characters and the terminating zero.
  char buf[39];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1,
                g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

std::optional<GUID> GuidFromString(std::string_view s) {
  // The length is checked first, so the fixed indexes used below stay inside the text.
  if (s.size() != 38 || s[0] != '{' || s[37] != '}') return std::nullopt;
  if (s[9] != '-' || s[14] != '-' || s[19] != '-' || s[24] != '-') return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  bool ok = true;
  // Reads digits from a fixed position, most significant first: "9F" gives 9, then 9 * 16 + 15 =
  // 0x9F. A bad digit counts as 0 and clears ok, which is tested once after all the fields are
  // read.
  auto field = [&](size_t from, int digits) -> uint32_t {
    uint32_t v = 0;
    for (int i = 0; i < digits; ++i) {
      int d = digit(s[from + i]);
      if (d < 0) ok = false;
      v = (v << 4) | static_cast<uint32_t>(d < 0 ? 0 : d);
    }
    return v;
  };
  GUID g{field(1, 8), static_cast<uint16_t>(field(10, 4)), static_cast<uint16_t>(field(15, 4)), {}};
  g.Data4[0] = static_cast<uint8_t>(field(20, 2));
  g.Data4[1] = static_cast<uint8_t>(field(22, 2));
  // The last group starts at 25: i = 0 reads 25 and 26, i = 5 reads 35 and 36, just before the
  // closing brace.
  for (size_t i = 0; i < 6; ++i) g.Data4[2 + i] = static_cast<uint8_t>(field(25 + 2 * i, 2));
  if (!ok) return std::nullopt;
  return g;
}
