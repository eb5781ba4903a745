// The installation log: a list of text lines that the window shows or the command-line tool
// prints as they come. Operations take a pointer to it; a null log records nothing.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pkgsetup {

class InstallLog {
 public:
  InstallLog() = default;
  // `on_line` sees each line as it is added.
  explicit InstallLog(std::function<void(const std::string&)> on_line)
      : on_line_(std::move(on_line)) {}

  void Add(std::string line);
  // Appends text as if it followed the log's text and one line break came after it: the text's
  // lines are added, and after text ending with a line break one empty line follows.
  void AppendText(std::string_view text);
  // The same for text that comes in pieces (a compiler's output as it runs): each line is added
  // once its line break has come, and EndStream adds the last one.
  void AppendStream(std::string_view text);
  void EndStream();
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
  std::function<void(const std::string&)> on_line_;
  std::string partial_;
  // A CR ended the last piece; an LF that starts the next belongs to it.
  bool after_cr_ = false;
};

// Adds `pattern` with its %s replaced by `argument`, then an empty line.
void LogMessage(InstallLog* log, std::string_view pattern, std::string_view argument);

}  // namespace pkgsetup
