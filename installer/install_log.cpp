/*
 * Cuts incoming text into lines: an unfinished line and a pending CR are carried between
 * AppendStream calls until a break or EndStream hands the line to Add, which stores it and then
 * calls the listener.
 */
#include "installer/install_log.h"

namespace pkgsetup {

void InstallLog::Add(std::string line) {
  lines_.push_back(std::move(line));
  if (on_line_) on_line_(lines_.back());
}

void InstallLog::AppendText(std::string_view text) {
  AppendStream(text);
  EndStream();
}

void InstallLog::AppendStream(std::string_view text) {
  // Line breaks are CR LF, LF or a lone CR, as a Windows program may write any of them.
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // After "a\r" and then "\nb" the flag outlives the first call, so the LF adds no empty line.
    if (after_cr_) {
      after_cr_ = false;
      if (c == '\n') {
        start = i + 1;
        continue;
      }
    }
    if (c == '\r' || c == '\n') {
      partial_.append(text.substr(start, i - start));
      Add(std::move(partial_));
      // A moved-from string has no guaranteed content.
      partial_.clear();
      after_cr_ = c == '\r';
      start = i + 1;
    }
  }
  partial_.append(text.substr(start));
}

void InstallLog::EndStream() {
  Add(std::move(partial_));
  partial_.clear();
  after_cr_ = false;
}

void LogMessage(InstallLog* log, std::string_view pattern, std::string_view argument) {
  if (log == nullptr) return;
  std::string text(pattern);
  if (size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, argument);
  log->Add(std::move(text));
  log->Add("");
}

}  // namespace pkgsetup
