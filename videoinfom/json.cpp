#include "videoinfom/json.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

void JsonWriter::Separate() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
  }
}

void JsonWriter::Open(char c) {
  Separate();
  out_ += c;
  first_.push_back(true);
}

void JsonWriter::Close(char c) {
  out_ += c;
  first_.pop_back();
}

void JsonWriter::Key(std::string_view key) {
  Separate();
  out_ += Quote(key);
  out_ += ':';
  afterKey_ = true;
}

void JsonWriter::Field(std::string_view key, std::string_view value) {
  Key(key);
  Separate();
  out_ += Quote(value);
}

void JsonWriter::Field(std::string_view key, int64_t value) {
  Key(key);
  Separate();
  out_ += std::to_string(value);
}

void JsonWriter::Field(std::string_view key, double value) {
  Key(key);
  Separate();
  if (!std::isfinite(value)) {
    out_ += "null";  // JSON has no NaN or infinity
    return;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.17g", value);
  out_ += buf;
}

void JsonWriter::String(std::string_view value) {
  Separate();
  out_ += Quote(value);
}

void JsonWriter::Shortest(std::string_view key, double value) {
  if (!std::isfinite(value)) return Field(key, value);
  Key(key);
  Separate();
  char buf[32];
  // Whole numbers in full ("1000", where the shortest %g would be "1e+03").
  if (std::fabs(value) < 1e15 && value == std::trunc(value)) {
    std::snprintf(buf, sizeof buf, "%.0f", value);
    out_ += buf;
    return;
  }
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(buf, sizeof buf, "%.*g", digits, value);
    if (std::strtod(buf, nullptr) == value) break;
  }
  out_ += buf;
}

void JsonWriter::Null(std::string_view key) {
  Key(key);
  Separate();
  out_ += "null";
}

void JsonWriter::Field(std::string_view key, bool value) {
  Key(key);
  Separate();
  out_ += value ? "true" : "false";
}

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when the byte does not start one.
size_t Utf8Length(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((b(i + k) >> 6) != 2) return 0;
  if (n == 2 && c < 0xC2) return 0;                       // overlong
  if (n == 3 && c == 0xE0 && b(i + 1) < 0xA0) return 0;   // overlong
  if (n == 3 && c == 0xED && b(i + 1) >= 0xA0) return 0;  // surrogate
  if (n == 4 && (c > 0xF4 || (c == 0xF0 && b(i + 1) < 0x90) || (c == 0xF4 && b(i + 1) >= 0x90)))
    return 0;
  return n;
}

}  // namespace

std::string JsonWriter::Quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    char buf[8];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c == '\n') {
      out += "\\n", ++i;
    } else if (c == '\t') {
      out += "\\t", ++i;
    } else if (c == '\r') {
      out += "\\r", ++i;
    } else if (c < 0x20 || c == 0x7F) {
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf, ++i;
    } else if (size_t n = Utf8Length(s, i)) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      // A byte that is not UTF-8 (a file name in another encoding) becomes the lone surrogate
      // U+DC80..U+DCFF, as the kit maps such bytes inside: the name stays apart from any valid
      // text ("a\xff" is not "a\u00ff"), and Python's os.fsencode turns it back into the byte.
      std::snprintf(buf, sizeof buf, "\\udc%02x", c);
      out += buf, ++i;
    }
  }
  out += '"';
  return out;
}
