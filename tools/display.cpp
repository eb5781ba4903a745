#include "tools/display.h"

#include <cstdio>

namespace mp::tool {
namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when the byte does not start one.
size_t SequenceLength(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  const size_t n = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((b(i + k) >> 6) != 2) return 0;
  if (n == 2 && c < 0xC2) return 0;
  if (n == 3 && c == 0xE0 && b(i + 1) < 0xA0) return 0;
  if (n == 3 && c == 0xED && b(i + 1) >= 0xA0) return 0;
  if (n == 4 && (c > 0xF4 || (c == 0xF0 && b(i + 1) < 0x90) || (c == 0xF4 && b(i + 1) >= 0x90)))
    return 0;
  return n;
}

void Octal(std::string* out, unsigned char c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\%03o", c);
  *out += buf;
}

}  // namespace

std::string Displayed(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\\') {
      out += "\\\\";
    } else if (c >= 0x07 && c <= 0x0D) {
      out += '\\';
      out += "abtnvfr"[c - 0x07];
    } else if (c < 0x20 || c == 0x7F) {
      Octal(&out, c);
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (size_t n = SequenceLength(text, i)) {
      // U+0080..U+009F, the C1 controls, are escape codes to many terminals (U+009B opens a
      // control sequence as ESC [ does).
      if (c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
        Octal(&out, c);
        Octal(&out, static_cast<unsigned char>(text[i + 1]));
      } else {
        out.append(text.substr(i, n));
      }
      i += n;
      continue;
    } else {
      Octal(&out, c);
    }
    ++i;
  }
  return out;
}

}  // namespace mp::tool
