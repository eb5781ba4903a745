/*
 * Tests the profile parser on text held in memory, and the package list reader mostly on files
 * written to a temporary folder. The profile tests call Parse and the integer parser directly, so
 * a failure there points at the text rules alone. The list tests go through a fixture that writes
 * pkgsetup.ini and reads it back, which covers section order, kinds, versions, errors and paths
 * together.
 */
#include "installer/package_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "installer/profile.h"
#include "installer/test_support.h"
#include "installer/text_util.h"

namespace pkgsetup {
namespace {

using testing::TempDir;
using testing::WriteFile;

TEST(PkgsetupPrivateProfileTest, ReadsByTheProfileRules) {
  const std::string long_value(3000, 'x');
  PrivateProfile p = PrivateProfile::Parse(
      "\xEF\xBB\xBF; comment\r\n"
      "key=before any section\n"
      "[Main]\n"
      "  Count  =   12  \n"
      "COUNT=13\n"
      "quoted = \"  kept blanks  \"\n"
      "empty=\n"
      "long=" +
      long_value +
      "\n"
      "[main]\n"
      "count=99\n"
      "other=only in the second section\n");
  // Three values compete: the first [main] section wins over the second, which drops 99, and the
  // first COUNT in it wins over 13. Case is ignored in both names.
  EXPECT_EQ(p.ReadString("MAIN", "COUNT"), "12");
  EXPECT_EQ(p.ReadString("main", "quoted"), "  kept blanks  ");
  // A key that is present with an empty value hides the default; only an absent key or section
  // brings it in.
  EXPECT_EQ(p.ReadString("main", "empty", "default"), "");
  EXPECT_EQ(p.ReadString("main", "missing", "default"), "default");
  // The 3000 characters are cut to the parser's limit when read; each is one byte, so the cut
  // falls exactly on it.
  EXPECT_EQ(p.ReadString("main", "long").size(), 2047u);
  // The first section of a name is the one that counts.
  EXPECT_EQ(p.ReadString("main", "other", "none"), "none");
  EXPECT_EQ(p.ReadString("", "key", "none"), "none");
  EXPECT_EQ(p.ReadInteger("main", "count", 0), 12);
}

// The encodings and line ends that the Windows profile functions read.
TEST(PkgsetupPrivateProfileTest, ReadsUtf16AndUtf8WithAByteOrderMarkAndEveryLineEnd) {
  // The comment value has characters of two, three and four UTF-8 bytes; the last needs a
  // surrogate pair in UTF-16, so a decoder that took each unit alone would spoil it.
  const std::string text =
      "[main]\npackages_count=2\n[package_1]\ncomment=caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5\n";
  auto utf16 = [](const std::string& utf8, bool big_endian) {
    std::string out = big_endian ? "\xfe\xff" : "\xff\xfe";
    for (char16_t c : Utf8ToUtf16(utf8)) {
      const char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
      // The braces build a string of exactly two bytes, so the zero high byte of an ASCII
      // character is kept.
      out += big_endian ? std::string{hi, lo} : std::string{lo, hi};
    }
    return out;
  };
  auto with_ends = [&](const char* end) {
    std::string out;
    for (char c : text) out += c == '\n' ? std::string(end) : std::string(1, c);
    return out;
  };
  struct Case {
    const char* name;
    std::string bytes;
  };
  // For LF CR the parser ends the line at the LF and takes the leftover CR as an empty line, which
  // it skips.
  const Case cases[] = {
      {"UTF-8", text},
      {"UTF-8 with its mark", "\xef\xbb\xbf" + text},
      {"UTF-16LE", utf16(text, false)},
      {"UTF-16BE", utf16(text, true)},
      {"UTF-16LE, CR LF", utf16(with_ends("\r\n"), false)},
      {"UTF-16LE, odd last byte", utf16(text, false) + "x"},
      {"CR", with_ends("\r")},
      {"CR LF", with_ends("\r\n")},
      {"LF CR", with_ends("\n\r")},
  };
  for (const Case& c : cases) {
    PrivateProfile p = PrivateProfile::Parse(c.bytes);
    EXPECT_EQ(p.ReadInteger("main", "packages_count", 0), 2) << c.name;
    EXPECT_EQ(p.ReadString("package_1", "comment"), "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5")
        << c.name;
  }
  // Only one mark is the encoding's: a second is a character (U+FEFF) at the start of the first
  // line, which is then no section header.
  for (const std::string& twice :
       {"\xef\xbb\xbf" + std::string("\xef\xbb\xbf") + text, utf16("\xef\xbb\xbf" + text, false)}) {
    PrivateProfile p = PrivateProfile::Parse(twice);
    EXPECT_FALSE(p.HasSection("main"));
    EXPECT_TRUE(p.HasSection("package_1"));
  }
  // Without a mark, UTF-16 is not guessed, as Windows does not guess either.
  EXPECT_FALSE(PrivateProfile::Parse(utf16(text, false).substr(2)).HasSection("main"));
  // A header runs to the last "]"; one without "]" is no header.
  PrivateProfile headers = PrivateProfile::Parse("[a]b]\nk=1\n[main\nk=2\n");
  EXPECT_EQ(headers.SectionNames(), std::vector<std::string>{"a]b"});
  // The k=2 after the broken header falls into section a]b as a second k, and the first k stays.
  EXPECT_EQ(headers.ReadString("a]b", "k"), "1");
}

TEST(PkgsetupPrivateProfileTest, IntegersAreDecimalOrMarkedHexadecimal) {
  struct Case {
    const char* text;
    std::optional<int> value;
  };
  // An empty optional marks text that is refused. 2147483648 is one past the int range and refused
  // in decimal, while $FFFFFFFF is read as 32 bits: 4294967295 - 4294967296 = -1.
  const Case cases[] = {
      {"7", 7},
      {" -12 ", -12},
      {"+3", 3},
      {"0x1F", 31},
      {"$ff", 255},
      {"$FFFFFFFF", -1},
      {"2147483647", 2147483647},
      {"2147483648", {}},
      {"12abc", {}},
      {"", {}},
      {"0x", {}},
      {"1.5", {}},
      {"ff", {}},
      {"99999999999999", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseProfileInteger(c.text), c.value) << c.text;
}

class PkgsetupPackageConfigTest : public ::testing::Test {
 protected:
  PackageList Read(const std::string& ini) {
    WriteFile(dir.path() + "/pkgsetup.ini", ini);
    PackageList list;
    ReadPackageList(dir.path() + "/pkgsetup.ini", folder(), list);
    return list;
  }
  // Ends with a slash because the reader puts relative paths straight after it.
  std::string folder() const { return dir.path() + "/"; }
  TempDir dir;
};

TEST_F(PkgsetupPackageConfigTest, EntriesInSectionOrderWithKindsAndVersions) {
  PackageList list = Read(
      "[main]\npackages_count=4\n"
      "[package_2]\ntype=DPK\ndelphi_version=7\nfilename=b.dpk\n"
      "[package_1]\ntype=dpk\ndelphi_version=2009\nfilename=Source\\a.dpk\ncomment=c1\n"
      "[package_3]\ntype=manual\ndelphi_version=5\ncomment=  Restart the IDE.  \n"
      "[package_4]\ntype=dpk_noinst\ndelphi_version=0x7D7\n"
      "[package_5]\ntype=dpk\ndelphi_version=7\n");
  // The order is that of the section numbers, not of the file, so a.dpk of [package_1] comes
  // first; [package_5] lies beyond the count of 4 and is left out.
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0]->Kind, TPackageKind::Dpk);
  EXPECT_EQ(list[0]->Version, TIdeVersion::D12);
  EXPECT_EQ(list[0]->SourceFile, folder() + "Source/a.dpk");
  EXPECT_EQ(list[0]->Comment, "c1");
  EXPECT_EQ(list[1]->Kind, TPackageKind::Bpl);  // types compare with case
  EXPECT_EQ(list[1]->Version, TIdeVersion::D7);
  EXPECT_EQ(list[2]->Kind, TPackageKind::Manual);
  EXPECT_EQ(list[2]->Version, TIdeVersion::None);  // 5 selects no IDE
  EXPECT_EQ(list[2]->Comment, "Restart the IDE.");
  EXPECT_EQ(list[3]->Kind, TPackageKind::DpkNoInst);
  // Versions may be hexadecimal: 0x7D7 is 7*256 + 13*16 + 7 = 2007.
  EXPECT_EQ(list[3]->Version, TIdeVersion::D11);
}

TEST_F(PkgsetupPackageConfigTest, CountsThatReadNoEntries) {
  const char* sections = "[package_1]\ntype=dpk\n";
  for (const char* count : {"0", "-3", "many", ""}) {
    EXPECT_TRUE(Read(std::string("[main]\npackages_count=") + count + "\n" + sections).empty())
        << count;
  }
  PackageList none;
  ReadPackageList(dir.path() + "/missing.ini", folder(), none);
  EXPECT_TRUE(none.empty());
  // Only the sections that are there give entries: a count of two thousand million beside a
  // section numbered as high makes two entries, not as many as the count.
  PackageList gaps = Read(
      "[main]\npackages_count=2147483647\n[package_3]\ntype=manual\n[package_1]\ntype=dpk\n"
      "[package_2147483647]\ntype=sourcedir\n[package_03]\n[PACKAGE_1]\ntype=bpl\n");
  // Sections 1, 3 and 2147483647 give the entries, in that order. [package_03] adds none, and the
  // second [PACKAGE_1] does not turn the first one's dpk into bpl.
  ASSERT_EQ(gaps.size(), 3u);
  EXPECT_EQ(gaps[0]->Kind, TPackageKind::Dpk);
  EXPECT_EQ(gaps[1]->Kind, TPackageKind::Manual);
  EXPECT_EQ(gaps[2]->Kind, TPackageKind::SourceDir);
}

TEST_F(PkgsetupPackageConfigTest, AFileWithoutAMainSectionOrThatIsNoFileIsAnError) {
  const std::string ini = dir.path() + "/pkgsetup.ini";
  struct Case {
    const char* content;
    const char* error;
  };
  // Only a file with no header at all gets the hint in brackets. In the last case the broken [main
  // is no header but [package_1] is, so the hint is absent.
  const Case cases[] = {
      {"", " has no [main] section (no section header was found in it)"},
      {"[package_1]\ntype=dpk\n", " has no [main] section"},
      {"[main\npackages_count=1\n[package_1]\ntype=dpk\n", " has no [main] section"},
  };
  for (const Case& c : cases) {
    WriteFile(ini, c.content);
    PackageList list;
    try {
      ReadPackageList(ini, folder(), list);
      ADD_FAILURE() << "no error for " << c.content;
    } catch (const ProfileError& e) {
      EXPECT_EQ(e.what(), "The configuration file " + ini + c.error);
    }
    EXPECT_TRUE(list.empty());
  }
  std::filesystem::remove(ini);
  // A FIFO without a writer would block a plain open for reading, so the reader has to refuse it
  // by its kind; /dev/zero would never come to an end.
  ASSERT_EQ(mkfifo(ini.c_str(), 0600), 0);
  PackageList list;
  EXPECT_THROW(ReadPackageList(ini, folder(), list), ProfileError);
  EXPECT_THROW(ReadPackageList("/dev/zero", folder(), list), ProfileError);
  EXPECT_THROW(ReadPackageList(dir.path(), folder(), list), ProfileError);
}

TEST_F(PkgsetupPackageConfigTest, PathsResolveAgainstTheInstallersFolder) {
  struct Case {
    const char* type;
    const char* value;
    std::string source;
  };
  const std::string f = folder();
  // A relative folder gets exactly one trailing separator, with or without one in the file, and an
  // empty value is the installer's folder itself; an absolute folder stays as written.
  const Case cases[] = {
      {"dpk", "Source\\pkg.dpk", f + "Source/pkg.dpk"},
      {"dpk", "C:\\Pkgs\\pkg.dpk", "C:\\Pkgs\\pkg.dpk"},
      {"dpk", "/opt/kit/pkg.dpk", "/opt/kit/pkg.dpk"},
      {"dpk", "\\\\server\\share\\p.dpk", f + "//server/share/p.dpk"},
      {"sourcedir", "Source", f + "Source/"},
      {"sourcedir", "Source\\", f + "Source/"},
      {"sourcedir", "C:\\Src", "C:\\Src"},
      {"sourcedir", "", f},
  };
  for (const Case& c : cases) {
    PackageList list = Read(std::string("[main]\npackages_count=1\n[package_1]\ntype=") + c.type +
                            "\ndelphi_version=7\nfilename=" + c.value + "\n");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->SourceFile, c.source) << c.type << " " << c.value;
  }
  // The compiled files resolve the same way, not against the current folder.
  PackageList copy = Read(
      "[main]\npackages_count=1\n[package_1]\ntype=bpl_dcp_copy\ndelphi_version=7\n"
      "bpl=Bin\\a.bpl\ndcp=D:\\Lib\\a.dcp\n");
  EXPECT_EQ(copy[0]->BplFile, f + "Bin/a.bpl");
  EXPECT_EQ(copy[0]->DcpFile, "D:\\Lib\\a.dcp");
}

}  // namespace
}  // namespace pkgsetup
