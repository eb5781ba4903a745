// The text a Windows program writes to its console or a pipe: in the OEM code page that Wine
// derives from the locale of the environment, turned into this machine's UTF-8 with iconv.
// A decoder belongs to one stream of output and is used from one thread.
#pragma once

#include <iconv.h>

#include <string>
#include <string_view>

namespace pkgsetup {

inline constexpr int kCodePageUtf8 = 65001;

// The OEM code page of a Unix locale name ("de_DE.UTF-8", "sr_RS@latin"), as Wine answers it;
// 437 for "C", "POSIX" and a locale Wine does not know.
int OemCodePageOfLocale(std::string_view locale_name);
// The OEM code page that a Windows program started with this process's environment gets. Wine
// takes the locale of LC_CTYPE from the environment (LC_ALL, LC_CTYPE, LANG) when that locale is
// installed, and otherwise the name in LC_ALL as it stands.
int OemCodePageFromEnvironment();

// Turns output read in chunks from a code page into UTF-8. Bytes that the code page does not map
// become U+FFFD; a character split between two chunks is joined.
class CodePageDecoder {
 public:
  explicit CodePageDecoder(int code_page);
  ~CodePageDecoder();
  CodePageDecoder(const CodePageDecoder&) = delete;
  CodePageDecoder& operator=(const CodePageDecoder&) = delete;

  std::string Feed(std::string_view bytes);
  // What is left: a character that the end cut short becomes U+FFFD.
  std::string Finish();

 private:
  iconv_t cd_;
  std::string pending_;
};

}  // namespace pkgsetup
