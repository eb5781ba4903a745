// A small JSON writer for the tool's JSON Lines output: objects, arrays, strings, numbers.
// Text is written as UTF-8; bytes that are not valid UTF-8 are written as the code points of
// the same value (U+0080..U+00FF), so that every line is valid JSON. Single-threaded.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class JsonWriter {
 public:
  void Begin() { Open('{'); }
  void End() { Close('}'); }
  void BeginArray() { Open('['); }
  void EndArray() { Close(']'); }
  void Key(std::string_view key);
  void Field(std::string_view key, std::string_view value);
  void Field(std::string_view key, const char* value) { Field(key, std::string_view(value)); }
  void Field(std::string_view key, const std::string& value) {
    Field(key, std::string_view(value));
  }
  void Field(std::string_view key, int64_t value);
  void Field(std::string_view key, int value) { Field(key, static_cast<int64_t>(value)); }
  void Field(std::string_view key, double value);
  void Field(std::string_view key, bool value);
  // A number in the shortest text that reads back as the same value (0.005, not the 17 digits
  // that Field writes).
  void Shortest(std::string_view key, double value);
  void Null(std::string_view key);
  // A string as an element of the array being written.
  void String(std::string_view value);
  const std::string& Text() const { return out_; }

  // The JSON string literal for text.
  static std::string Quote(std::string_view text);

 private:
  void Open(char c);
  void Close(char c);
  void Separate();

  std::string out_;
  std::vector<bool> first_;  // per open level: nothing written in it yet
  bool afterKey_ = false;
};
