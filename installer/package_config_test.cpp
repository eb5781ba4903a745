#include "installer/package_config.h"

#include <gtest/gtest.h>

#include "installer/profile.h"
#include "installer/test_support.h"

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
  EXPECT_EQ(p.ReadString("MAIN", "COUNT"), "12");
  EXPECT_EQ(p.ReadString("main", "quoted"), "  kept blanks  ");
  EXPECT_EQ(p.ReadString("main", "empty", "default"), "");
  EXPECT_EQ(p.ReadString("main", "missing", "default"), "default");
  EXPECT_EQ(p.ReadString("main", "long").size(), 2047u);
  // The first section of a name is the one that counts.
  EXPECT_EQ(p.ReadString("main", "other", "none"), "none");
  EXPECT_EQ(p.ReadString("", "key", "none"), "none");
  EXPECT_EQ(p.ReadInteger("main", "count", 0), 12);
}

TEST(PkgsetupPrivateProfileTest, IntegersAreDecimalOrMarkedHexadecimal) {
  struct Case {
    const char* text;
    std::optional<int> value;
  };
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
  EXPECT_EQ(list[3]->Version, TIdeVersion::D11);
}

TEST_F(PkgsetupPackageConfigTest, CountsThatReadNoEntries) {
  const char* sections = "[package_1]\ntype=dpk\n";
  for (const char* count : {"0", "-3", "many", ""}) {
    EXPECT_TRUE(Read(std::string("[main]\npackages_count=") + count + "\n" + sections).empty())
        << count;
  }
  EXPECT_TRUE(Read(sections).empty());
  PackageList none;
  ReadPackageList(dir.path() + "/missing.ini", folder(), none);
  EXPECT_TRUE(none.empty());
  // A count far past the sections adds no do-nothing entries by the thousand million.
  PackageList gaps =
      Read("[main]\npackages_count=2147483647\n[package_1]\ntype=dpk\n[package_3]\ntype=manual\n");
  ASSERT_EQ(gaps.size(), 3u);
  EXPECT_EQ(gaps[1]->Kind, TPackageKind::Bpl);
  EXPECT_EQ(gaps[1]->Version, TIdeVersion::None);
}

TEST_F(PkgsetupPackageConfigTest, PathsResolveAgainstTheInstallersFolder) {
  struct Case {
    const char* type;
    const char* value;
    std::string source;
  };
  const std::string f = folder();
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
