#include "installer/oem_text.h"

#include <locale.h>

#include <cerrno>
#include <cstdlib>

namespace pkgsetup {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

struct LocaleCodePage {
  std::string_view name;  // a language, or a language and territory
  int code_page;
};

// The OEM code pages that Wine 8 gives the locales of glibc. A language's page stands for all its
// territories unless one is listed; every other language gets 437. (Wine answers 437 too for a
// few pairs its tables lack, such as de_BE; the language's page is the better guess there.)
constexpr LocaleCodePage kOemCodePages[] = {
    {"en_AU", 850},
    {"en_CA", 850},
    {"en_GB", 850},
    {"en_HK", 850},
    {"en_IE", 850},
    {"en_JM", 850},
    {"en_NZ", 850},
    {"zh_HK", 950},
    {"zh_MO", 950},
    {"zh_TW", 950},
    {"af", 850},
    {"br", 850},
    {"ca", 850},
    {"cy", 850},
    {"da", 850},
    {"de", 850},
    {"es", 850},
    {"eu", 850},
    {"fi", 850},
    {"fo", 850},
    {"fr", 850},
    {"ga", 850},
    {"gd", 850},
    {"gl", 850},
    {"hsb", 850},
    {"id", 850},
    {"is", 850},
    {"it", 850},
    {"kl", 850},
    {"ms", 850},
    {"nb", 850},
    {"nl", 850},
    {"nn", 850},
    {"no", 850},
    {"oc", 850},
    {"pt", 850},
    {"sv", 850},
    {"xh", 850},
    {"zu", 850},
    {"cs", 852},
    {"hr", 852},
    {"hu", 852},
    {"pl", 852},
    {"ro", 852},
    {"sk", 852},
    {"sl", 852},
    {"sq", 852},
    {"be", 866},
    {"bg", 866},
    {"mk", 866},
    {"mn", 866},
    {"ru", 866},
    {"tg", 866},
    {"ar", 720},
    {"fa", 720},
    {"ur", 720},
    {"el", 737},
    {"et", 775},
    {"lt", 775},
    {"lv", 775},
    {"tr", 857},
    {"he", 862},
    {"th", 874},
    {"ja", 932},
    {"zh", 936},
    {"ko", 949},
    {"vi", 1258},
    // Languages that Windows writes only in Unicode: their programs' code page is UTF-8.
    {"hi", kCodePageUtf8},
    {"hy", kCodePageUtf8},
    {"ka", kCodePageUtf8},
    {"kk", kCodePageUtf8},
    {"km", kCodePageUtf8},
    {"lo", kCodePageUtf8},
    {"mi", kCodePageUtf8},
    {"mt", kCodePageUtf8},
    {"so", kCodePageUtf8},
    {"st", kCodePageUtf8},
};

int Lookup(std::string_view name) {
  for (const LocaleCodePage& row : kOemCodePages) {
    if (row.name == name) return row.code_page;
  }
  return 0;
}

std::string IconvName(int code_page) {
  return code_page == kCodePageUtf8 ? "UTF-8" : "CP" + std::to_string(code_page);
}

}  // namespace

int OemCodePageOfLocale(std::string_view locale_name) {
  // language[_territory][.codeset][@modifier]
  const std::string_view base = locale_name.substr(0, locale_name.find_first_of(".@"));
  const size_t underscore = base.find('_');
  if (underscore != std::string_view::npos) {
    if (int cp = Lookup(base)) return cp;
  }
  if (int cp = Lookup(base.substr(0, underscore))) return cp;
  return 437;
}

int OemCodePageFromEnvironment() {
  std::string name;
  if (locale_t loc = newlocale(LC_ALL_MASK, "", locale_t{}); loc != locale_t{}) {
    freelocale(loc);
    for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
      const char* value = std::getenv(var);
      if (value != nullptr && *value != '\0') {
        name = value;
        break;
      }
    }
  }
  if (name.empty() || name == "C" || name == "POSIX") {
    const char* all = std::getenv("LC_ALL");
    name = all != nullptr ? all : "";
  }
  return OemCodePageOfLocale(name);
}

CodePageDecoder::CodePageDecoder(int code_page)
    : cd_(iconv_open("UTF-8", IconvName(code_page).c_str())) {}

CodePageDecoder::~CodePageDecoder() {
  if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
}

std::string CodePageDecoder::Feed(std::string_view bytes) {
  std::string in = pending_;
  in.append(bytes);
  pending_.clear();
  std::string out;
  if (cd_ == reinterpret_cast<iconv_t>(-1)) {
    // A code page that this machine's iconv lacks (720): ASCII is the same in every one of them.
    for (char c : in) {
      if (static_cast<unsigned char>(c) < 0x80) {
        out += c;
      } else {
        out += kReplacement;
      }
    }
    return out;
  }
  out.reserve(in.size());
  char* inp = in.data();
  size_t in_left = in.size();
  char buf[8192];
  while (in_left > 0) {
    char* outp = buf;
    size_t out_left = sizeof buf;
    const size_t done = iconv(cd_, &inp, &in_left, &outp, &out_left);
    out.append(buf, static_cast<size_t>(outp - buf));
    if (done != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) continue;
    if (errno == EINVAL) {
      // The chunk ended inside a character: the next chunk completes it.
      pending_.assign(inp, in_left);
      break;
    }
    out += kReplacement;
    ++inp;
    --in_left;
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
  }
  return out;
}

std::string CodePageDecoder::Finish() {
  if (pending_.empty()) return {};
  pending_.clear();
  return std::string(kReplacement);
}

}  // namespace pkgsetup
