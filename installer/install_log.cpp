#include "installer/install_log.h"

namespace pkgsetup {

void InstallLog::Add(std::string line) {
  lines_.push_back(std::move(line));
  if (on_line_) on_line_(lines_.back());
}

void InstallLog::AppendText(std::string_view text) {
  // Line breaks are CR LF, LF or a lone CR, as a Windows program may write any of them.
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      Add(std::move(line));
      line.clear();
    } else {
      line += c;
    }
  }
  Add(std::move(line));
}

void LogMessage(InstallLog* log, std::string_view pattern, std::string_view argument) {
  if (log == nullptr) return;
  std::string text(pattern);
  if (size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, argument);
  log->Add(std::move(text));
  log->Add("");
}

}  // namespace pkgsetup
