/*
 * Checks the way from a Unix locale to readable program output: locale name to OEM code page,
 * environment to code page, and bytes to UTF-8. Expected results are written out as literals. The
 * environment test changes process-wide variables, so it uses a guard that puts them back.
 */
#include "installer/oem_text.h"

#include <gtest/gtest.h>
#include <locale.h>

#include <cstdlib>
#include <optional>

namespace pkgsetup {
namespace {

TEST(PkgsetupOemTextTest, CodePagesOfLocalesAreThoseWineGives) {
  struct Case {
    const char* locale;
    int code_page;
  };
  const Case cases[] = {
      {"", 437},
      {"C", 437},
      {"C.UTF-8", 437},
      {"POSIX", 437},
      {"en_US.UTF-8", 437},
      {"en_GB.UTF-8", 850},
      {"de_DE.UTF-8", 850},
      {"de", 850},
      {"fr_CA.ISO-8859-1", 850},
      {"pl_PL", 852},
      {"ru_RU.KOI8-R", 866},
      {"el_GR.UTF-8", 737},
      {"tr_TR", 857},
      {"he_IL", 862},
      {"ja_JP.eucJP", 932},
      {"zh_CN.GB18030", 936},
      {"zh_TW.UTF-8", 950},
      {"ko_KR", 949},
      {"ar_EG.UTF-8", 720},
      {"hi_IN", 65001},
      {"sr_RS@latin", 437},
      {"xx_YY", 437},
  };
  for (const Case& c : cases) EXPECT_EQ(OemCodePageOfLocale(c.locale), c.code_page) << c.locale;
}

// Sets a variable for one scope, or removes it when value is null, then restores the earlier
// state, including that of being unset. The name is kept as a bare pointer and must outlive the
// guard.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(PkgsetupOemTextTest, TheEnvironmentsLocaleDecidesAsItDoesForWine) {
  // LC_CTYPE ranks above LANG, so a value from the tester's shell would decide the LANG cases
  // below.
  ScopedEnv ctype("LC_CTYPE", nullptr);
  {
    // LC_ALL counts as written, installed or not.
    ScopedEnv all("LC_ALL", "ru_RU.UTF-8");
    EXPECT_EQ(OemCodePageFromEnvironment(), 866);
  }
  ScopedEnv all("LC_ALL", nullptr);
  {
    ScopedEnv lang("LANG", "C.UTF-8");
    EXPECT_EQ(OemCodePageFromEnvironment(), 437);
  }
  {
    // LANG counts only when the locale is installed.
    ScopedEnv lang("LANG", "de_DE.UTF-8");
    // The expected page depends on the machine: 850 where this locale is installed, otherwise 437.
    locale_t de = newlocale(LC_ALL_MASK, "de_DE.UTF-8", locale_t{});
    EXPECT_EQ(OemCodePageFromEnvironment(), de != locale_t{} ? 850 : 437);
    if (de != locale_t{}) freelocale(de);
  }
}

TEST(PkgsetupOemTextTest, DecodesToUtf8AndMarksWhatNoCodePageMaps) {
  {
    CodePageDecoder cp850(850);
    // The literal is split after \xe1 because a hex escape takes in every hex digit that follows,
    // here the e.
    EXPECT_EQ(cp850.Feed("Gr\x81\xe1"
                         "e, \x8e"
                         "nderung"),
              "Grüße, Änderung");
    EXPECT_EQ(cp850.Finish(), "");
  }
  {
    // A double-byte character cut between two reads is joined; bytes that map to nothing, and a
    // lead byte that the end cuts short, become U+FFFD.
    CodePageDecoder cp932(932);
    std::string out = cp932.Feed("a\x82");
    out += cp932.Feed(
        "\xa0"
        "b\x80"
        "c\x82");
    out += cp932.Finish();
    EXPECT_EQ(out, "aあb\uFFFDc\uFFFD");
  }
  {
    CodePageDecoder utf8(kCodePageUtf8);
    EXPECT_EQ(utf8.Feed("ok \xff\xc3"), "ok \uFFFD");
    // 0xa9 completes the 0xc3 held from the previous call. ED A0 80 would encode a surrogate,
    // which UTF-8 forbids, so each byte gets its own mark.
    EXPECT_EQ(utf8.Feed("\xa9 \xed\xa0\x80"), "é \uFFFD\uFFFD\uFFFD");
  }
}

}  // namespace
}  // namespace pkgsetup
