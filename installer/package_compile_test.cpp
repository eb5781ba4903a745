#include "installer/package_compile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "installer/test_support.h"

namespace pkgsetup {
namespace {

using testing::Exists;
using testing::FakePrefix;
using testing::IdeBlocks;
using testing::ReadFile;
using testing::SplitLines;
using testing::WriteFile;

// Gives each test its own prefix, registry and one-package source folder. Tests change the source,
// registry or environment before calling Compile, which reads them afresh on each run.
class PkgsetupCompileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Delphi 7 is the IDE most tests compile for. The BDS 4.0 block serves as D10, the first
    // version whose C++ search path is extended too, so it also gets a CppPaths key. That key is
    // written in the registry file's own syntax, hence the doubled backslashes.
    fake.WriteRegistry(IdeBlocks("Borland\\Delphi\\7.0", "D7", "$(DELPHI)\\Lib;C:\\X") +
                       IdeBlocks("Borland\\BDS\\4.0", "BDS4", "$(BDS)\\Lib") +
                       "[Software\\\\Borland\\\\BDS\\\\4.0\\\\CppPaths] 1\n"
                       "\"SearchPath\"=\"$(BDS)\\\\Include\"\n");
    fake.PutCompiler("IDE\\D7\\Bin");
    WriteFile(source, "package pkg;\n{$DESCRIPTION 'My Pkg'}\nrequires rtl;\nend.\n");
  }
  // The variables belong to the process, not the fixture, so one left set would steer the compiler
  // of the next test.
  void TearDown() override {
    for (const char* v : {"FAKE_DCC_EXIT", "FAKE_DCC_LINES", "FAKE_DCC_SLEEP", "FAKE_DCC_BYTES"}) {
      unsetenv(v);
    }
  }
  // The source folder serves as both package folder and unit output folder, so -R and -N name the
  // same path. With no include folders, no -I line is written.
  bool Compile(InstallLog* log) {
    return CompilePackage(host, source, "C:\\IDE\\D7\\Bin\\dcc32.exe", folder, TIdeVersion::D7, {},
                          log, folder);
  }
  std::string Known(const std::string& name, TIdeVersion v = TIdeVersion::D7) {
    return ReadUserRegString(host, IdeRegistryKey(v) + "\\Known Packages", name).value_or("<none>");
  }
  std::string SearchPath(TIdeVersion v = TIdeVersion::D7, bool cpp = false) {
    return GetIdeSearchPath(host, v, cpp);
  }

  // Members are initialized in the order of declaration and each builds on earlier ones: host and
  // folder on fake, source and zfolder on folder. Moving one up would read a member not yet
  // constructed.
  FakePrefix fake;
  Host host = fake.MakeHost();
  const std::string folder = fake.root() + "/kit/Source/";
  const std::string source = folder + "pkg.dpk";
  const std::string zfolder = WinePrefix::ToWindows(folder);  // Z:\tmp\...\kit\Source\ .
};

TEST_F(PkgsetupCompileTest, CompilesWithItsConfigurationAndRegistersThePackage) {
  InstallLog log;
  ASSERT_TRUE(Compile(&log));

  // The search path stores folders without the trailing separator, while -R and -N keep the folder
  // as it was passed. The expected text needs both forms.
  const std::string zdir = zfolder.substr(0, zfolder.size() - 1);
  // The package folder is already the third -U entry because CompilePackage extends the IDE's
  // search path before it reads that path for the configuration. $(DELPHI) appears expanded, since
  // the compiler gets plain paths.
  EXPECT_EQ(ReadFile(fake.record() + "/cfg"), "-U\"C:\\IDE\\D7\\Lib\";\"C:\\X\";\"" + zdir +
                                                  "\"\r\n"
                                                  "-R\"" +
                                                  zfolder +
                                                  "\"\r\n"
                                                  "-LE\"C:\\IDE\\D7\\Bpl\"\r\n"
                                                  "-LN\"C:\\IDE\\D7\\Dcp\"\r\n"
                                                  "-N\"" +
                                                  zfolder + "\"\r\n");
  // Through the wine stand-in, with the compiler's Unix path, in the package's folder.
  EXPECT_EQ(SplitLines(ReadFile(fake.record() + "/wine-args")),
            (std::vector<std::string>{fake.prefix() + "/dosdevices/c:/IDE/D7/Bin/dcc32.exe", "-Q",
                                      "pkg.dpk"}));
  // The temporary folder may be reached through a symbolic link, so the expected path is resolved
  // to match the real working folder.
  EXPECT_EQ(SplitLines(ReadFile(fake.record() + "/cwd"))[0],
            std::filesystem::canonical(folder).string());

  const std::string cmd = "\"C:\\IDE\\D7\\Bin\\dcc32.exe\" -Q  pkg.dpk";
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "Compiling Package: " + source, "", cmd, "", "Fake compiler for pkg.dpk",
                "line 0 of the compiler's output, long enough to fill a pipe quickly......",
                "line 1 of the compiler's output, long enough to fill a pipe quickly......", "",
                "Installing Package: " + source, ""}));
  EXPECT_EQ(Known("C:\\IDE\\D7\\Bpl\\pkg.bpl"), "My Pkg");
  // The stored path keeps the $(DELPHI) macro; expansion is for the configuration alone and is not
  // written back.
  EXPECT_EQ(SearchPath(), "$(DELPHI)\\Lib;C:\\X;" + zdir);
  EXPECT_FALSE(Exists(folder + "DCC32.CFG"));
}

TEST_F(PkgsetupCompileTest, AConfigurationFileOfTheUsersIsPutBack) {
  WriteFile(folder + "DCC32.CFG", "-$D-\r\nthe user's own settings\r\n");
  ASSERT_TRUE(Compile(nullptr));
  // The compiler must have read the generated configuration, not the user's file of the same name.
  EXPECT_EQ(ReadFile(fake.record() + "/cfg").rfind("-U\"", 0), 0u);
  EXPECT_EQ(ReadFile(folder + "DCC32.CFG"), "-$D-\r\nthe user's own settings\r\n");
  size_t files = 0;
  for (auto& e : std::filesystem::directory_iterator(folder)) files += e.is_regular_file();
  EXPECT_EQ(files, 2u);  // the source and the user's file, nothing kept aside
  // Restoring is tied to the guard's destructor, so a failed compilation must put the file back as
  // well.
  setenv("FAKE_DCC_EXIT", "1", 1);
  EXPECT_FALSE(Compile(nullptr));
  EXPECT_EQ(ReadFile(folder + "DCC32.CFG"), "-$D-\r\nthe user's own settings\r\n");
}

TEST_F(PkgsetupCompileTest, AFailingCompilerIsLoggedAndNothingIsRegistered) {
  setenv("FAKE_DCC_EXIT", "3", 1);
  setenv("FAKE_DCC_LINES", "0", 1);
  InstallLog log;
  EXPECT_FALSE(Compile(&log));
  // Skips the announcement and the command line, each followed by an empty line.
  const std::vector<std::string> tail(log.lines().begin() + 4, log.lines().end());
  EXPECT_EQ(tail, (std::vector<std::string>{"Fake compiler for pkg.dpk", "",
                                            "Error compiling " + source, ""}));
  EXPECT_EQ(Known("C:\\IDE\\D7\\Bpl\\pkg.bpl"), "<none>");
  EXPECT_FALSE(Exists(folder + "DCC32.CFG"));
}

TEST_F(PkgsetupCompileTest, OutputLargerThanAPipeReachesTheLogWhole) {
  setenv("FAKE_DCC_LINES", "3000", 1);  // about 220 KiB; a pipe holds 64 KiB
  InstallLog log;
  ASSERT_TRUE(Compile(&log));
  // A default run logs ten lines, two of them numbered compiler lines; 3000 numbered lines
  // therefore add 2998.
  ASSERT_EQ(log.lines().size(), 10u + 2998u);
  EXPECT_EQ(log.lines()[4 + 3000],
            "line 2999 of the compiler's output, long enough to fill a pipe quickly......");
}

TEST_F(PkgsetupCompileTest, TheCompilersOemTextReachesTheLogAsUtf8) {
  // Octal escapes for printf: the bytes a compiler writes in code pages 850 and 932.
  struct Case {
    const char* lc_all;
    const char* bytes;
    const char* line;
  };
  // Octal 201 and 341 are bytes 0x81 and 0xE1, ü and ß in code page 850. Octal 202 240 is one
  // double-byte character in 932, and 200 maps to nothing there. The names go into LC_ALL, which
  // counts even where the locale is not installed.
  const Case cases[] = {
      {"de_DE.UTF-8", "Datei Gr\\201\\341e.pas nicht gefunden\\r\\n",
       "Datei Grüße.pas nicht gefunden"},
      {"ja_JP.UTF-8", "\\202\\240\\200\\n", "あ\uFFFD"},
  };
  const char* old = std::getenv("LC_ALL");
  // The text is copied because setenv may invalidate what getenv returned; afterwards the old
  // pointer is only compared with null.
  const std::string saved = old != nullptr ? old : "";
  setenv("FAKE_DCC_LINES", "0", 1);
  for (const Case& c : cases) {
    setenv("LC_ALL", c.lc_all, 1);
    setenv("FAKE_DCC_BYTES", c.bytes, 1);
    InstallLog log;
    EXPECT_TRUE(Compile(&log));
    ASSERT_GT(log.lines().size(), 6u);
    // Index 5 follows the four heading lines and the greeting, as FAKE_DCC_LINES is 0.
    EXPECT_EQ(log.lines()[5], c.line) << c.lc_all;
  }
  if (old != nullptr) {
    setenv("LC_ALL", saved.c_str(), 1);
  } else {
    unsetenv("LC_ALL");
  }
}

TEST_F(PkgsetupCompileTest, AMissingSourceStartsNoCompiler) {
  std::filesystem::remove(source);
  InstallLog log;
  EXPECT_FALSE(Compile(&log));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"Error: " + source + " doesn't exist.", ""}));
  EXPECT_FALSE(Exists(fake.record() + "/runs"));
  // Version None is turned down before the source is looked for, so the log keeps its two lines.
  EXPECT_FALSE(CompilePackage(host, source, "x", folder, TIdeVersion::None, {}, &log, folder));
  EXPECT_EQ(log.lines().size(), 2u);
}

TEST_F(PkgsetupCompileTest, ACompilerThatCannotStartFails) {
  InstallLog log;
  EXPECT_FALSE(CompilePackage(host, source, "C:\\IDE\\None\\dcc32.exe", folder, TIdeVersion::D7, {},
                              &log, folder));
  EXPECT_EQ(log.lines().back(), "");
  EXPECT_EQ(log.lines()[log.lines().size() - 2], "Error compiling " + source);
  // First the compiler was missing; now the program meant to run it is. Both must end as a plain
  // failure.
  host.wine_program = fake.root() + "/no-such-wine";
  EXPECT_FALSE(Compile(&log));
}

TEST_F(PkgsetupCompileTest, RunOnlyPackagesAreNeverRegistered) {
  WriteFile(source, "package pkg;\n{$RUNONLY}\nend.\n");
  // Registers the package beforehand, so the test shows that an old entry is removed and not
  // merely that none is added.
  ASSERT_TRUE(WriteUserRegString(host, IdeRegistryKey(TIdeVersion::D7) + "\\Known Packages",
                                 "C:\\IDE\\D7\\Bpl\\pkg.bpl", "old"));
  InstallLog log;
  EXPECT_TRUE(Compile(&log));
  EXPECT_EQ(Known("C:\\IDE\\D7\\Bpl\\pkg.bpl"), "<none>");
  for (const std::string& line : log.lines()) EXPECT_EQ(line.find("Installing"), std::string::npos);
}

TEST_F(PkgsetupCompileTest, LibrarySuffixNamesTheRegisteredFileAndASecondRunChangesNothingMore) {
  // Directives are found by plain text search, so the suffix counts even behind a comment mark.
  // The description runs to the next quote followed by a brace, which lets the doubled quote
  // inside it through.
  WriteFile(source, "package pkg;\n// {$LIBSUFFIX '90'}\n{$DESCRIPTION 'Kit '' runtime'}\nend.\n");
  ASSERT_TRUE(Compile(nullptr));
  const std::string registry_after_first = fake.Registry();
  ASSERT_TRUE(Compile(nullptr));
  EXPECT_EQ(Known("C:\\IDE\\D7\\Bpl\\pkg90.bpl"), "Kit '' runtime");  // quotes stay doubled
  EXPECT_EQ(Known("C:\\IDE\\D7\\Bpl\\pkg.bpl"), "<none>");
  // Comparing the whole registry text shows that the second run neither lists the folder twice nor
  // alters another value.
  EXPECT_EQ(fake.Registry(), registry_after_first);

  PackageSourceInfo info = ParsePackageSource(host, source, "C:\\Out\\");
  EXPECT_TRUE(info.success);
  EXPECT_EQ(info.compiled_path, "C:\\Out\\pkg90.bpl");
  // The output name is worked out before the source is opened, so a missing file still yields one,
  // without a suffix.
  info = ParsePackageSource(host, folder + "gone.dpk", "C:\\Out\\");
  EXPECT_FALSE(info.success);
  EXPECT_EQ(info.compiled_path, "C:\\Out\\gone.bpl");
}

TEST_F(PkgsetupCompileTest, SearchPathEntriesCompareWhole) {
  struct Case {
    std::string stored;
    std::string folder;
    std::string expected;
  };
  // In order: a mere prefix is no match, a closing semicolon is not doubled, case and a trailing
  // separator are ignored, a macro in the new folder is expanded, and an empty path is left empty.
  const Case cases[] = {
      {"C:\\Components", "C:\\Comp", "C:\\Components;C:\\Comp"},
      {"C:\\Components;", "C:\\Comp\\", "C:\\Components;C:\\Comp"},
      {"C:\\A;c:\\comp\\;C:\\B", "C:\\Comp", "C:\\A;c:\\comp\\;C:\\B"},
      {"C:\\A", "$(DELPHI)\\Source\\", "C:\\A;C:\\IDE\\D7\\Source"},
      {"", "C:\\Comp", ""},
  };
  for (const Case& c : cases) {
    WriteUserRegString(host, IdeRegistryKey(TIdeVersion::D7) + "\\Library", "Search Path",
                       c.stored);
    AddToIdeSearchPath(host, c.folder, TIdeVersion::D7);
    EXPECT_EQ(SearchPath(), c.expected) << c.stored << " + " << c.folder;
  }
  // The same pair matches as a substring but not as a path entry, which is why the search path
  // needs its own comparison.
  EXPECT_TRUE(ContainsTextNoCase("C:\\Components", "c:\\comp"));
  EXPECT_FALSE(SearchPathContains("C:\\Components", "c:\\comp"));

  AddToIdeSearchPath(host, "/opt/kit/src/", TIdeVersion::D10);
  EXPECT_EQ(SearchPath(TIdeVersion::D10), "$(BDS)\\Lib;Z:\\opt\\kit\\src");
  EXPECT_EQ(SearchPath(TIdeVersion::D10, true), "$(BDS)\\Include;Z:\\opt\\kit\\src");
  // Delphi 7 has no C++ search path to extend; its absent key is not made.
  AddToIdeSearchPath(host, "C:\\Comp", TIdeVersion::D7);
  EXPECT_FALSE(
      ReadUserRegString(host, IdeRegistryKey(TIdeVersion::D7) + "\\CppPaths", "SearchPath"));
}

TEST_F(PkgsetupCompileTest, ANativeCompilerRunsDirectlyWithUnixPaths) {
  const std::string bin = fake.root() + "/native/bin/";
  WriteFile(bin + "dcc32.exe", ReadFile(fake.drive_c() + "/IDE/D7/Bin/dcc32.exe"), true);
  const std::string out = fake.root() + "/native/out";
  // The compiler is looked for beside the IDE's program, so a Unix path in App leads to a native
  // compiler.
  WriteUserRegString(host, IdeRegistryKey(TIdeVersion::D7), "App", bin + "delphi32");
  WriteUserRegString(host, IdeRegistryKey(TIdeVersion::D7) + "\\Library", "Package DPL Output",
                     out);
  WriteUserRegString(host, IdeRegistryKey(TIdeVersion::D7) + "\\Library", "Package DCP Output",
                     "C:\\Dcp");
  ASSERT_EQ(GetIdeDcc32Path(host, TIdeVersion::D7), bin + "dcc32.exe");
  ASSERT_TRUE(CompilePackage(host, source, GetIdeDcc32Path(host, TIdeVersion::D7), folder,
                             TIdeVersion::D7, {"C:\\Inc", "/inc"}, nullptr, folder));
  // A compiler named by a Unix path must start without Wine, so Wine's record is absent.
  EXPECT_FALSE(Exists(fake.record() + "/wine-args"));
  const std::vector<std::string> cfg = SplitLines(ReadFile(fake.record() + "/cfg"));
  ASSERT_EQ(cfg.size(), 6u);
  EXPECT_EQ(cfg[1], "-R\"" + folder + "\"");
  EXPECT_EQ(cfg[2], "-LE\"" + out + "\"");
  EXPECT_EQ(cfg[3], "-LN\"" + fake.prefix() + "/dosdevices/c:/Dcp\"");
  // Include folders share one pair of quotes, unlike the -U entries, which are quoted one by one.
  // The Windows folder is turned into a Unix path and /inc stays as it is.
  EXPECT_EQ(cfg[4], "-I\"" + fake.prefix() + "/dosdevices/c:/Inc;/inc\"");
  // The registry entry is a Windows path even after a native compilation, because the IDE names
  // packages that way.
  EXPECT_EQ(Known(WinePrefix::ToWindows(out + "/pkg.bpl")), "My Pkg");
}

}  // namespace
}  // namespace pkgsetup
