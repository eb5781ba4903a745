/*
 * Checks the IDE lookups, the registry primitives and the path helpers against a made-up Wine
 * prefix. A fixture test typically writes registry text, creates folders below drive C: and then
 * asks the lookups through one Host. Some tests create folders between expectations, so the order
 * of their lines matters. Registry text written out by hand has its backslashes doubled for the
 * registry file and once more for the C++ literal.
 */
#include "installer/ide.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "installer/test_support.h"
#include "installer/win_path.h"

namespace pkgsetup {
namespace {

using testing::FakePrefix;
using testing::IdeBlocks;

class PkgsetupIdeTest : public ::testing::Test {
 protected:
  void MakeDir(const std::string& below_c) {
    std::filesystem::create_directories(fake.drive_c() + "/" + BackslashesToSlashes(below_c));
  }
  FakePrefix fake;
  // Must stay below fake: members are initialised in order of declaration, and MakeHost needs a
  // finished FakePrefix.
  Host host = fake.MakeHost();
};

TEST_F(PkgsetupIdeTest, NamesTableAndShortNames) {
  EXPECT_EQ(GetIdeNames(TIdeVersion::D10).display_name, "Developer Studio 2006");
  EXPECT_EQ(GetIdeNames(TIdeVersion::D12).key, "Codegear\\BDS\\6.0");
  EXPECT_EQ(IdeRegistryKey(TIdeVersion::D7), "SOFTWARE\\Borland\\Delphi\\7.0");
  EXPECT_EQ(IdeVersionFromShortName("d11"), TIdeVersion::D11);
  // An unknown name gives no version at all, not TIdeVersion::None.
  EXPECT_FALSE(IdeVersionFromShortName("D8").has_value());
}

TEST_F(PkgsetupIdeTest, InstalledMeansTheCompilerIsBesideTheUsersApp) {
  fake.WriteRegistry(IdeBlocks("Borland\\Delphi\\7.0", "D7") +
                     IdeBlocks("Borland\\BDS\\5.0", "D2007") +
                     // App names a folder without dcc32.exe.
                     IdeBlocks("Borland\\Delphi\\6.0", "D6"));
  fake.PutCompiler("ide\\d7\\BIN");  // found ignoring case, as Wine finds it
  fake.PutCompiler("ide\\D2007\\Bin");
  EXPECT_EQ(GetIdeRootDir(host, TIdeVersion::D7), "C:\\IDE\\D7\\");
  EXPECT_EQ(GetIdeDcc32Path(host, TIdeVersion::D7), "C:\\IDE\\D7\\Bin\\dcc32.exe");
  EXPECT_TRUE(IsIdeInstalled(host, TIdeVersion::D7));
  // D11 reads Borland\BDS\5.0, the block whose folder is called D2007.
  EXPECT_TRUE(IsIdeInstalled(host, TIdeVersion::D11));
  EXPECT_FALSE(IsIdeInstalled(host, TIdeVersion::D6));
  EXPECT_FALSE(IsIdeInstalled(host, TIdeVersion::D12));  // not in this user's registry at all
  EXPECT_FALSE(IsIdeInstalled(host, TIdeVersion::None));
  // Without an App value the answer is empty, not a bare "dcc32.exe".
  EXPECT_EQ(GetIdeDcc32Path(host, TIdeVersion::D12), "");
  EXPECT_EQ(GetIdeRootDir(host, TIdeVersion::None), "");
}

TEST_F(PkgsetupIdeTest, AValueThatHoldsNoTextIsAnError) {
  fake.WriteRegistry("[Software\\\\Borland\\\\Delphi\\\\7.0] 1\n\"App\"=dword:00000001\n");
  // Caught by hand because the message is checked as well as the type; FAIL is reached only when
  // nothing was thrown.
  try {
    GetIdeDcc32Path(host, TIdeVersion::D7);
    FAIL();
  } catch (const RegistryError& e) {
    EXPECT_STREQ(e.what(), "Invalid data type for 'App'");
  }
}

TEST_F(PkgsetupIdeTest, SearchPathsAndTheCppFlag) {
  fake.WriteRegistry(IdeBlocks("Borland\\Delphi\\7.0", "D7", "D7LIB") +
                     IdeBlocks("Borland\\BDS\\4.0", "D2006", "LIB2006") +
                     "[Software\\\\Borland\\\\BDS\\\\4.0\\\\CppPaths] 1\n\"SearchPath\"=\"CPP\"\n");
  // D7 is older than D10, so asking for the C++ path still gives the library path.
  EXPECT_EQ(GetIdeSearchPath(host, TIdeVersion::D7, true), "D7LIB");
  EXPECT_EQ(GetIdeSearchPath(host, TIdeVersion::D10, false), "LIB2006");
  EXPECT_EQ(GetIdeSearchPath(host, TIdeVersion::D10, true), "CPP");
  EXPECT_EQ(GetIdeSearchPath(host, TIdeVersion::None, false), "");
}

TEST_F(PkgsetupIdeTest, ProjectsFolderIsTheFirstCandidateThatExists) {
  fake.WriteRegistry(
      "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Explorer\\\\Shell Folders] 1\n"
      "\"Personal\"=\"C:\\\\users\\\\me\\\\Documents\"\n\n"
      "[Software\\\\Borland\\\\BDS\\\\3.0\\\\Globals] 1\n"
      "\"DefaultProjectsDirectory\"=\"C:\\\\gone\"\n\n"
      "[Software\\\\Borland\\\\BDS\\\\3.0\\\\Environment Variables] 1\n"
      "\"BDSPROJECTSDIR\"=\"C:\\\\also gone\"\n");
  EXPECT_EQ(GetMyDocumentsDir(host), "C:\\users\\me\\Documents\\");
  // Neither registry folder exists yet, nor does a documents folder with one of the three names.
  // From here on folders are created from the lowest precedence to the highest, so each new one
  // must win over those already there.
  EXPECT_EQ(GetIdeProjectsDir(host, TIdeVersion::D9), "");
  MakeDir("users\\me\\Documents\\Projets Borland Studio");
  EXPECT_EQ(GetIdeProjectsDir(host, TIdeVersion::D9),
            "C:\\users\\me\\Documents\\Projets Borland Studio");
  MakeDir("users\\me\\Documents\\Borland Studio-Projekte");
  EXPECT_EQ(GetIdeProjectsDir(host, TIdeVersion::D9),
            "C:\\users\\me\\Documents\\Borland Studio-Projekte");
  MakeDir("also gone");
  EXPECT_EQ(GetIdeProjectsDir(host, TIdeVersion::D9), "C:\\also gone");
  MakeDir("Gone");
  // The folder on disk is "Gone", but the answer keeps the registry's spelling.
  EXPECT_EQ(GetIdeProjectsDir(host, TIdeVersion::D9), "C:\\gone");
  EXPECT_EQ(GetIdeProjectsDir(host, TIdeVersion::D7), "");
}

TEST_F(PkgsetupIdeTest, CommonFolderFallsBackEvenWhenMissing) {
  fake.WriteRegistry(
      "[Software\\\\Borland\\\\BDS\\\\5.0\\\\Environment Variables] 1\n"
      "\"BDSCOMMONDIR\"=\"C:\\\\Common\"\n");
  // D12 has its own key below Codegear, so the BDSCOMMONDIR written for D11 does not reach it.
  EXPECT_EQ(GetIdeCommonDir(host, TIdeVersion::D12),
            "C:\\users\\Public\\Documents\\Rad Studio\\6.0\\");
  // C:\Common is named in the registry but not yet on disk, so the fallback answers until MakeDir
  // creates it.
  EXPECT_EQ(GetIdeCommonDir(host, TIdeVersion::D11),
            "C:\\users\\Public\\Documents\\Rad Studio\\5.0\\");
  MakeDir("common");
  EXPECT_EQ(GetIdeCommonDir(host, TIdeVersion::D11), "C:\\Common");
  // Versions before D11 have no common folder, not even the fallback.
  EXPECT_EQ(GetIdeCommonDir(host, TIdeVersion::D10), "");
}

TEST_F(PkgsetupIdeTest, MacroExpansionOrder) {
  MakeDir("Projects");
  fake.WriteRegistry(
      IdeBlocks("Borland\\BDS\\4.0", "BDS4") +
      "[Software\\\\Borland\\\\BDS\\\\4.0\\\\Globals] 1\n"
      "\"DefaultProjectsDirectory\"=\"C:\\\\Projects\\\\\"\n\n"
      "[Software\\\\Borland\\\\BDS\\\\4.0\\\\Environment Variables] 1\n"
      // Registry order: A refers to B (later: expanded), B refers to A (earlier: stays).
      "\"A\"=\"<$(B)>\"\n\"B\"=\"[$(A)]\\\\\"\n\"BDSPROJECTSDIR\"=\"C:\\\\Old\"\n"
      "\"Empty\"=\"\"\n\"Delphi\"=\"$(bds)\\\\Own\"\n");
  // The list is A, B, BDSPROJECTSDIR, Delphi, then the added BDS. A's turn makes "$(a)" into
  // "<$(B)>" and B's turn makes that "<[$(A)]>", with B's trailing backslash dropped. A's turn is
  // over by then, so the inner $(A) stays.
  EXPECT_EQ(ExpandIdeMacros(host, "$(a)", TIdeVersion::D10), "<[$(A)]>");
  EXPECT_EQ(ExpandIdeMacros(host, "$(B)", TIdeVersion::D10), "[$(A)]");
  // The user's own "Delphi" comes first and so keeps $(BDS) for the BDS entry added later.
  EXPECT_EQ(ExpandIdeMacros(host, "$(DELPHI)\\Lib", TIdeVersion::D10), "C:\\IDE\\BDS4\\Own\\Lib");
  // Each occurrence is replaced, whatever its case, and the root folder loses its trailing
  // backslash before "\x" follows.
  EXPECT_EQ(ExpandIdeMacros(host, "$(bds)\\x;$(BDS)", TIdeVersion::D10),
            "C:\\IDE\\BDS4\\x;C:\\IDE\\BDS4");
  // A registry value replaced by the found projects folder keeps its place.
  EXPECT_EQ(ExpandIdeMacros(host, "$(BDSPROJECTSDIR)", TIdeVersion::D10), "C:\\Projects");
  // The empty registry value never enters the list, so its macro is left standing just like an
  // unknown one.
  EXPECT_EQ(ExpandIdeMacros(host, "$(Empty)$(Unknown)", TIdeVersion::D10), "$(Empty)$(Unknown)");
  EXPECT_EQ(ExpandIdeMacros(host, "$(BDS)", TIdeVersion::None), "$(BDS)");
  NameValueList list;
  EXPECT_TRUE(GetIdeEnvironmentVariables(host, TIdeVersion::D10, list));
  ASSERT_EQ(list.size(), 4u);  // the empty value adds nothing
  // The last place shows that registry order is kept and that the entries ExpandIdeMacros adds are
  // not part of this list.
  EXPECT_EQ(list[3].first, "Delphi");
}

TEST_F(PkgsetupIdeTest, BdsIsKnownFromDelphi2005On) {
  fake.WriteRegistry(IdeBlocks("Borland\\Delphi\\7.0", "D7") +
                     IdeBlocks("Borland\\BDS\\3.0", "B3"));
  // For D7 only Delphi is set from the root folder; from D9 on both names stand for it.
  EXPECT_EQ(ExpandIdeMacros(host, "$(BDS);$(Delphi)", TIdeVersion::D7), "$(BDS);C:\\IDE\\D7");
  EXPECT_EQ(ExpandIdeMacros(host, "$(BDS);$(Delphi)", TIdeVersion::D9), "C:\\IDE\\B3;C:\\IDE\\B3");
}

TEST_F(PkgsetupIdeTest, RegistryPrimitives) {
  fake.WriteRegistry("[Software\\\\Kit] 1\n\"A\"=\"1\"\n\"N\"=dword:00000002\n");
  // The missing keys on the way are created too, and the read below finds the value under another
  // spelling of key and name.
  EXPECT_TRUE(WriteUserRegString(host, "SOFTWARE\\Kit\\New\\Deep", "V", "x"));
  EXPECT_EQ(ReadUserRegString(host, "software\\kit\\new\\deep", "v"), "x");
  EXPECT_TRUE(DeleteUserRegValue(host, "Software\\Kit", "a"));
  // The value is already gone, which answers false just as a missing key does on the next line.
  EXPECT_FALSE(DeleteUserRegValue(host, "Software\\Kit", "a"));
  EXPECT_FALSE(DeleteUserRegValue(host, "Software\\Nothing", "a"));
  NameValueList list;
  EXPECT_FALSE(ReadUserRegValues(host, "Software\\Nothing", list));
  EXPECT_TRUE(ReadUserRegValues(host, "Software\\Kit\\New", list));  // exists through its child
  EXPECT_TRUE(list.empty());
  // "A" was deleted above, but the number "N" remains, and one value without text is enough to
  // fail the whole read.
  EXPECT_THROW(ReadUserRegValues(host, "Software\\Kit", list), RegistryError);
}

TEST_F(PkgsetupIdeTest, WindowsPathsMapThroughThePrefix) {
  MakeDir("Program Files\\Borland");
  const WinePrefix& p = host.prefix;
  // Existing folders take their spelling from the disk; new.txt does not exist and keeps the one
  // given.
  EXPECT_EQ(p.ToUnix("c:\\PROGRAM FILES\\borland\\new.txt"),
            fake.prefix() + "/dosdevices/c:/Program Files/Borland/new.txt");
  // Surplus ".." parts stop at the drive's root instead of leaving it, and the trailing separator
  // survives.
  EXPECT_EQ(p.ToUnix("C:\\..\\..\\Program Files\\"),
            fake.prefix() + "/dosdevices/c:/Program Files/");
  EXPECT_EQ(p.ToUnix("Z:\\tmp"), fake.prefix() + "/dosdevices/z:/tmp");
  // An unmapped drive gives an empty path, the sign GetMyDocumentsDir and GetCommonDocumentsDir
  // test for.
  EXPECT_EQ(p.ToUnix("Q:\\x"), "");
  EXPECT_EQ(p.ToUnix("rel\\dir"), "rel/dir");
  // Z: stands for the Unix root; a path that is already a Windows path comes back unchanged.
  EXPECT_EQ(WinePrefix::ToWindows("/opt/kit/a b"), "Z:\\opt\\kit\\a b");
  EXPECT_EQ(WinePrefix::ToWindows("C:\\x"), "C:\\x");
}

TEST(PkgsetupWinPathTest, CommandLinesSplitByTheWindowsRules) {
  struct Case {
    const char* line;
    std::vector<std::string> args;
  };
  // In the third line, two backslashes before a quote give one backslash and the quote opens a
  // quoted part, so c\\"d e" is c\d e, while \" is a literal quote. In the fourth, backslashes
  // with no quote after them stay as they are, and a doubled quote inside quotes gives one quote.
  const Case cases[] = {
      {"\"C:\\Program Files\\B\\dcc32.exe\" -Q  pkg.dpk",
       {"C:\\Program Files\\B\\dcc32.exe", "-Q", "pkg.dpk"}},
      {"C:\\a\\b.exe x", {"C:\\a\\b.exe", "x"}},
      {"p \"a b\" c\\\\\"d e\" f\\\"g", {"p", "a b", "c\\d e", "f\"g"}},
      {"p a\\\\b \"x\"\"y\"", {"p", "a\\\\b", "x\"y"}},
      {"  ", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitWindowsCommandLine(c.line), c.args) << c.line;
  EXPECT_EQ(ExtractFilePath("C:\\a\\b.dpk"), "C:\\a\\");
  EXPECT_EQ(ExtractFilePath("C:b.dpk"), "C:");
  // The dot in the folder name "x.y" must not be taken for the start of an extension.
  EXPECT_EQ(ChangeFileExt("/x.y/pkg", ".bpl"), "/x.y/pkg.bpl");
  // Empty stays empty, so a folder that was not found does not turn into a root path.
  EXPECT_EQ(IncludeTrailingSeparator(""), "");
}

}  // namespace
}  // namespace pkgsetup
