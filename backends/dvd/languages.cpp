#include "backends/dvd/languages.h"

#include <cctype>
#include <cstdlib>
#include <string_view>

namespace mp::dvd {
namespace {

struct Code {
  char code[3];
  uint16_t lcid;
};

// Every language of the kit's language-name table that has an ISO 639-1 code, at its default
// sublanguage. Sorted by code for the binary search below.
constexpr Code kCodes[] = {
    {"af", 0x0436},
    {"am", 0x045E},
    {"ar", 0x0401},
    {"as", 0x044D},
    {"az", 0x042C},
    {"be", 0x0423},
    {"bg", 0x0402},
    {"bn", 0x0445},
    {"bo", 0x0451},
    {"ca", 0x0403},
    {"cs", 0x0405},
    {"cy", 0x0452},
    {"da", 0x0406},
    {"de", 0x0407},
    {"dv", 0x0465},
    {"el", 0x0408},
    {"en", 0x0409},
    {"es", 0x040A},
    {"et", 0x0425},
    {"eu", 0x042D},
    {"fa", 0x0429},
    {"ff", 0x0467},
    {"fi", 0x040B},
    {"fo", 0x0438},
    {"fr", 0x040C},
    {"fy", 0x0462},
    {"ga", 0x083C},
    {"gd", 0x043C},
    {"gl", 0x0456},
    {"gn", 0x0474},
    {"gu", 0x0447},
    {"ha", 0x0468},
    {"he", 0x040D},
    {"hi", 0x0439},
    {"hr", 0x041A},
    {"hu", 0x040E},
    {"hy", 0x042B},
    {"id", 0x0421},
    {"ig", 0x0470},
    {"ii", 0x0478},
    // The 1988 edition's codes for Indonesian, Hebrew and Yiddish, which older discs carry.
    {"in", 0x0421},
    {"is", 0x040F},
    {"it", 0x0410},
    {"iu", 0x045D},
    {"iw", 0x040D},
    {"ja", 0x0411},
    {"ji", 0x043D},
    {"ka", 0x0437},
    {"kk", 0x043F},
    {"km", 0x0453},
    {"kn", 0x044B},
    {"ko", 0x0412},
    {"kr", 0x0471},
    {"ky", 0x0440},
    {"la", 0x0476},
    {"lo", 0x0454},
    {"lt", 0x0427},
    {"lv", 0x0426},
    {"mk", 0x042F},
    {"ml", 0x044C},
    {"mn", 0x0450},
    {"mr", 0x044E},
    {"ms", 0x043E},
    {"mt", 0x043A},
    {"my", 0x0455},
    {"nb", 0x0414},
    {"ne", 0x0461},
    {"nl", 0x0413},
    {"nn", 0x0814},
    {"no", 0x0414},
    {"om", 0x0472},
    {"or", 0x0448},
    {"pa", 0x0446},
    {"pl", 0x0415},
    {"ps", 0x0463},
    {"pt", 0x0416},
    {"rm", 0x0417},
    {"ro", 0x0418},
    {"ru", 0x0419},
    {"sa", 0x044F},
    {"sd", 0x0459},
    {"se", 0x043B},
    {"si", 0x045B},
    {"sk", 0x041B},
    {"sl", 0x0424},
    {"so", 0x0477},
    {"sq", 0x041C},
    // Serbian shares its primary language with Croatian; the Cyrillic locale stands for it.
    {"sr", 0x0C1A},
    {"st", 0x0430},
    {"sv", 0x041D},
    {"sw", 0x0441},
    {"ta", 0x0449},
    {"te", 0x044A},
    {"tg", 0x0428},
    {"th", 0x041E},
    {"ti", 0x0473},
    {"tk", 0x0442},
    // Filipino has no two-letter code; Tagalog, which it is built on, does.
    {"tl", 0x0464},
    {"tn", 0x0432},
    {"tr", 0x041F},
    {"ts", 0x0431},
    {"tt", 0x0444},
    {"uk", 0x0422},
    {"ur", 0x0420},
    {"uz", 0x0443},
    {"ve", 0x0433},
    {"vi", 0x042A},
    {"xh", 0x0434},
    {"yi", 0x043D},
    {"yo", 0x046A},
    {"zh", 0x0404},
    {"zu", 0x0435},
};

constexpr bool Sorted() {
  for (size_t i = 1; i < std::size(kCodes); ++i) {
    if (std::string_view(kCodes[i - 1].code) >= std::string_view(kCodes[i].code)) return false;
  }
  return true;
}
static_assert(Sorted(), "kCodes must stay sorted by code");

char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The part of a locale name between its start and the first of "_.@", and the part after '_'.
PlayerLocale Parse(std::string_view name) {
  PlayerLocale l;
  size_t end = name.find_first_of("_.@");
  std::string_view lang = name.substr(0, end);
  if (lang.size() == 2 && std::isalpha(static_cast<unsigned char>(lang[0])) &&
      std::isalpha(static_cast<unsigned char>(lang[1]))) {
    l.language = {Lower(lang[0]), Lower(lang[1])};
  }
  if (end != std::string_view::npos && name[end] == '_') {
    std::string_view rest = name.substr(end + 1);
    std::string_view country = rest.substr(0, rest.find_first_of(".@"));
    if (country.size() == 2 && std::isalpha(static_cast<unsigned char>(country[0])) &&
        std::isalpha(static_cast<unsigned char>(country[1]))) {
      l.country = {static_cast<char>(std::toupper(static_cast<unsigned char>(country[0]))),
                   static_cast<char>(std::toupper(static_cast<unsigned char>(country[1])))};
    }
  }
  return l;
}

}  // namespace

uint32_t LcidFromLanguageCode(char first, char second) {
  const char key[3] = {Lower(first), Lower(second), 0};
  size_t lo = 0, hi = std::size(kCodes);
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    int c = std::string_view(kCodes[mid].code).compare(key);
    if (c == 0) return kCodes[mid].lcid;
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return 0;
}

std::string LanguageCodeFromLcid(uint32_t lcid) {
  for (const Code& c : kCodes) {
    std::string_view code(c.code);
    if (c.lcid == lcid && code != "in" && code != "iw" && code != "ji") return std::string(code);
  }
  return {};
}

PlayerLocale CurrentPlayerLocale() {
  // The POSIX order for messages: the first of these that is set and not empty decides.
  const char* name = nullptr;
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    if (v && *v) {
      name = v;
      break;
    }
  }
  PlayerLocale l = name ? Parse(name) : PlayerLocale{};
  // A player made for no particular market: English menus and the United States' ratings.
  if (l.language.empty() || LcidFromLanguageCode(l.language[0], l.language[1]) == 0)
    l.language = "en";
  if (l.country.empty()) l.country = "US";
  return l;
}

}  // namespace mp::dvd
