/*
 * Runs installations against a temporary kit and a fake Wine prefix, then compares the log, the
 * copied files and the registry with what the entry list should give. The first fixture calls
 * RunInstallation in this process; the second inherits the same setup but starts pkgsetup-cli as a
 * program, so exit codes, printed text, signals and simultaneous runs can be checked too. Both
 * rely on one expected log, so a change to a log line has to be made there and then holds for
 * either route. The line splitting of InstallLog is tested without a prefix.
 */
#include "installer/install_run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <thread>

#include "installer/package_compile.h"
#include "installer/test_support.h"
#include "installer/text_util.h"

namespace pkgsetup {
namespace {

using testing::BuildDir;
using testing::Exists;
using testing::FakePrefix;
using testing::IdeBlocks;
using testing::ReadFile;
using testing::RunProgram;
using testing::WriteFile;

// With Delphi 7 chosen, entries 6 and 8 fail because their files are missing, and 3 and 9 are
// skipped as they belong to Delphi 2009. Entry 7 names a real package, yet its kind does nothing
// in a run, so it must leave no log line.
constexpr char kConfig[] =
    "[main]\n"
    "packages_count=9\n"
    "[package_1]\ntype=sourcedir\ndelphi_version=7\nfilename=Extra\n"
    "[package_2]\ntype=dpk\ndelphi_version=7\nfilename=Source\\pkg.dpk\n"
    "[package_3]\ntype=dpk\ndelphi_version=2009\nfilename=Source\\pkg.dpk\n"
    "[package_4]\ntype=manual\ndelphi_version=7\ncomment=Restart the IDE.\n"
    "[package_5]\ntype=bpl_dcp_copy\ndelphi_version=7\nbpl=Bin\\a.bpl\ndcp=Bin\\a.dcp\n"
    "[package_6]\ntype=dpk_noinst\ndelphi_version=7\nfilename=missing.dpk\n"
    "[package_7]\ntype=bpl\ndelphi_version=7\nfilename=Source\\pkg.dpk\n"
    "[package_8]\ntype=bpl_dcp_copy\ndelphi_version=7\nbpl=Bin\\gone.bpl\ndcp=Bin\\gone.dcp\n"
    "[package_9]\ntype=manual\ndelphi_version=2009\ncomment=not for this run\n";

// Each test gets its own prefix and kit, so what one run writes to the registry or the folders
// can't reach the next test.
class PkgsetupRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The last argument is the search path that Delphi 7 starts with. Tests expect it to stay in
    // front, unexpanded, when a run adds folders.
    fake.WriteRegistry(IdeBlocks("Borland\\Delphi\\7.0", "D7", "$(DELPHI)\\Lib") +
                       IdeBlocks("Codegear\\BDS\\6.0", "D2009"));
    fake.PutCompiler("IDE\\D7\\Bin");
    fake.PutCompiler("IDE\\D2009\\Bin");
    WriteFile(kit + "pkgsetup.ini", kConfig);
    WriteFile(kit + "Source/pkg.dpk", "package pkg;\n{$DESCRIPTION 'Kit'}\nend.\n");
    WriteFile(kit + "Bin/a.bpl", "bpl");
    WriteFile(kit + "Bin/a.dcp", "dcp");
  }

  // The log of one run with only Delphi 7 chosen.
  std::vector<std::string> ExpectedLog() const {
    // The kit is addressed by Unix paths and the IDE by Windows paths, so both kinds appear in the
    // log. The output folders end with a backslash because OutputFolder makes sure of a trailing
    // separator.
    const std::string src = kit + "Source/pkg.dpk";
    const std::string bpl = "BPL folder detected: \"C:\\IDE\\D7\\Bpl\\\"";
    const std::string dcp = "DCP folder detected: \"C:\\IDE\\D7\\Dcp\\\"";
    const char* no_file = "No such file or directory";
    // Skipped entries, the manual one and the "bpl" one add nothing here. Entry 8 gives two error
    // lines, since the DCP copy is tried even after the BPL copy has failed.
    return {"Updating search path...",
            "Complete.",
            "Compiling Package: " + src,
            "",
            "\"C:\\IDE\\D7\\Bin\\dcc32.exe\" -Q  pkg.dpk",
            "",
            "Fake compiler for pkg.dpk",
            "line 0 of the compiler's output, long enough to fill a pipe quickly......",
            "line 1 of the compiler's output, long enough to fill a pipe quickly......",
            "",
            "Installing Package: " + src,
            "",
            "Complete.",
            "Copying files...",
            bpl,
            dcp,
            "Complete.",
            "Error: " + kit + "missing.dpk doesn't exist.",
            "",
            "Failed.",
            "Copying files...",
            bpl,
            dcp,
            "Error copying \"" + kit + "Bin/gone.bpl\" to \"C:\\IDE\\D7\\Bpl\\\": " + no_file,
            "Error copying \"" + kit + "Bin/gone.dcp\" to \"C:\\IDE\\D7\\Dcp\\\": " + no_file,
            "Failed."};
  }

  // Members are initialised in the order of their declaration, and both the host and the kit path
  // are made from the prefix, so it has to stay first.
  FakePrefix fake;
  Host host = fake.MakeHost();
  const std::string kit = fake.root() + "/kit/";
};

TEST_F(PkgsetupRunTest, AWholeRunLogsEveryEntryKindInOrder) {
  PackageList packages;
  ReadPackageList(kit + "pkgsetup.ini", kit, packages);
  // Reading keeps the entries of every IDE; the choice is made only during the run, by is_chosen.
  ASSERT_EQ(packages.size(), 9u);
  std::vector<std::string> messages;
  RunHooks hooks;
  hooks.is_chosen = [](TIdeVersion v) { return v == TIdeVersion::D7; };
  hooks.show_message = [&](const std::string& text) { messages.push_back(text); };

  // The compiled files are found from the configuration's folder, wherever the run starts.
  const std::string cwd = std::filesystem::current_path().string();
  // From the root folder a path left relative, such as Bin/a.bpl, would not lead to the kit.
  ASSERT_EQ(chdir("/"), 0);
  InstallLog log;
  const bool ok = RunInstallation(host, packages, &log, hooks);
  // The working directory belongs to the whole process, so it is put back before the checks.
  ASSERT_EQ(chdir(cwd.c_str()), 0);

  // Entries 6 and 8 fail, and the skipped entry 9 after them returns true. The result stays false
  // because RunInstallation combines each result with the earlier ones instead of keeping the
  // last.
  EXPECT_FALSE(ok);
  EXPECT_EQ(log.lines(), ExpectedLog());
  // Entry 9 has a message too, but for Delphi 2009, so it must not be shown.
  EXPECT_EQ(messages, (std::vector<std::string>{"Restart the IDE."}));
  EXPECT_EQ(ReadFile(fake.drive_c() + "/IDE/D7/Bpl/a.bpl"), "bpl");
  EXPECT_EQ(ReadFile(fake.drive_c() + "/IDE/D7/Dcp/a.dcp"), "dcp");
  // The order follows the list: the old path, then Extra from the sourcedir entry, then the folder
  // of the package compiled after it.
  EXPECT_EQ(GetIdeSearchPath(host, TIdeVersion::D7, false),
            "$(DELPHI)\\Lib;" + WinePrefix::ToWindows(kit + "Extra") + ";" +
                WinePrefix::ToWindows(kit + "Source"));
  // Delphi 2009 was not chosen: its entries did nothing.
  EXPECT_FALSE(ReadUserRegString(host, IdeRegistryKey(TIdeVersion::D12) + "\\Known Packages",
                                 "C:\\IDE\\D2009\\Bpl\\pkg.bpl"));

  // A second run appends a second run's lines.
  RunInstallation(host, packages, &log, hooks);
  std::vector<std::string> twice = ExpectedLog();
  const std::vector<std::string> once = ExpectedLog();
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(log.lines(), twice);
}

// No entry is for Delphi 6, so each returns true before anything is logged. With an empty list the
// loop has no turn and the result keeps its starting value, true.
TEST_F(PkgsetupRunTest, NothingChosenOrNothingConfiguredChangesNothing) {
  PackageList packages;
  ReadPackageList(kit + "pkgsetup.ini", kit, packages);
  // The whole registry text is kept, so a change to any value would show, not just one to the
  // search path.
  const std::string registry = fake.Registry();
  InstallLog log;
  RunHooks hooks;
  hooks.is_chosen = [](TIdeVersion v) { return v == TIdeVersion::D6; };
  EXPECT_TRUE(RunInstallation(host, packages, &log, hooks));
  EXPECT_TRUE(RunInstallation(host, PackageList{}, &log, hooks));
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(fake.Registry(), registry);
}

TEST_F(PkgsetupRunTest, OutputFoldersGetATrailingSeparatorOfTheirKindOrAreSaidToBeMissing) {
  const std::string library = IdeRegistryKey(TIdeVersion::D12) + "\\Library";
  // A missing value and, for Delphi 7 below, an empty one must both count as no folder set.
  ASSERT_TRUE(DeleteUserRegValue(host, library, "Package DPL Output"));
  WriteUserRegString(host, library, "Package DCP Output", "$(NOPE)\\Dcp");
  // The path starts with a slash, so OutputFolder must end it with "/" and not with a backslash.
  // The test doesn't create the folder; the run has to do that before it copies.
  const std::string native = fake.root() + "/native/bpl";
  WriteUserRegString(host, IdeRegistryKey(TIdeVersion::D7) + "\\Library", "Package DPL Output",
                     native);
  WriteUserRegString(host, IdeRegistryKey(TIdeVersion::D7) + "\\Library", "Package DCP Output", "");
  PackageList packages;
  // Delphi 2009 comes first, which fixes the order of the two blocks in the expected log.
  for (TIdeVersion v : {TIdeVersion::D12, TIdeVersion::D7}) {
    auto entry = std::make_unique<QX_Package>();
    entry->Version = v;
    entry->Kind = TPackageKind::BplDcpCopy;
    entry->BplFile = kit + "Bin/a.bpl";
    entry->DcpFile = kit + "Bin/a.dcp";
    packages.push_back(std::move(entry));
  }
  RunHooks hooks;
  hooks.is_chosen = [](TIdeVersion) { return true; };
  // Neither the missing setting nor the unexpanded one makes a folder where the run started.
  const std::string cwd = std::filesystem::current_path().string();
  // The run starts in a new, empty folder, so anything created through a relative path can be seen
  // there afterwards.
  const std::string start = fake.root() + "/start";
  std::filesystem::create_directories(start);
  ASSERT_EQ(chdir(start.c_str()), 0);
  InstallLog log;
  EXPECT_FALSE(RunInstallation(host, packages, &log, hooks));
  ASSERT_EQ(chdir(cwd.c_str()), 0);

  const std::string bpl = kit + "Bin/a.bpl";
  const std::string dcp = kit + "Bin/a.dcp";
  // Each IDE has one usable or detected folder and one that is not set. A copy that succeeds logs
  // nothing, so Delphi 7 shows only the DCP error, yet one failed copy is enough for "Failed.".
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "Copying files...",
                             "BPL folder not set: Delphi 2009 has no \"Package DPL Output\" value",
                             "DCP folder detected: \"$(NOPE)\\Dcp\\\"",
                             "Error copying \"" + bpl + "\": no folder is set",
                             "Error copying \"" + dcp +
                                 "\" to \"$(NOPE)\\Dcp\\\": a macro in it is not set for this IDE",
                             "Failed.",
                             "Copying files...",
                             "BPL folder detected: \"" + native + "/\"",
                             "DCP folder not set: Delphi 7 has no \"Package DCP Output\" value",
                             "Error copying \"" + dcp + "\": no folder is set",
                             "Failed.",
                         }));
  // Taken as a relative path, the unexpanded "$(NOPE)\Dcp" would have left a folder here.
  EXPECT_TRUE(std::filesystem::is_empty(start));
  EXPECT_EQ(ReadFile(native + "/a.bpl"), "bpl");
}

TEST(PkgsetupInstallLogTest, TextInPiecesGivesTheLinesOfTheWholeText) {
  // The text holds all three kinds of line break and an empty line between two LFs. It ends with a
  // lone CR, so EndStream adds a last empty line after "d".
  const std::string text = "a\r\nb\rc\n\nd\r";
  InstallLog whole;
  whole.AppendText(text);
  EXPECT_EQ(whole.lines(), (std::vector<std::string>{"a", "b", "c", "", "d", ""}));
  // The ten characters give eleven cuts. Cut 2 falls between CR and LF, where forgetting the CR
  // would add an empty line; cuts 0 and 10 make one piece empty, which must change nothing.
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    InstallLog pieces;
    pieces.AppendStream(text.substr(0, cut));
    pieces.AppendStream(text.substr(cut));
    pieces.EndStream();
    EXPECT_EQ(pieces.lines(), whole.lines()) << "cut at " << cut;
  }
}

// Inherits the registry, the compilers and the kit, so the program can be held to the same
// expected log as the direct call.
class PkgsetupCliTest : public PkgsetupRunTest {
 protected:
  testing::ProcessResult Cli(std::vector<std::string> args) {
    // The program's path has to come first, before its options.
    args.insert(args.begin(), BuildDir() + "/bin/pkgsetup-cli");
    return RunProgram(args, 120, {"PKGSETUP_WINE=" + fake.wine_stand_in()});
  }
};

TEST_F(PkgsetupCliTest, ListsEveryIdeVersion) {
  // A row has four fields parted by tabs: the name that --ide takes, the display name, the state
  // and the compiler. The last is empty for an IDE without a path, so the tab before it remains.
  // Backslashes are printed doubled.
  testing::ProcessResult r = Cli({"--list"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "D5\tDelphi 5\tnot installed\t\n"
            "D6\tDelphi 6\tnot installed\t\n"
            "D7\tDelphi 7\tinstalled\tC:\\\\IDE\\\\D7\\\\Bin\\\\dcc32.exe\n"
            "D9\tDelphi 2005\tnot installed\t\n"
            "D10\tDeveloper Studio 2006\tnot installed\t\n"
            "D11\tDelphi 2007\tnot installed\t\n"
            "D12\tDelphi 2009\tinstalled\tC:\\\\IDE\\\\D2009\\\\Bin\\\\dcc32.exe\n");
}

// Printed as it stands, the value would end its own row at the CR LF and start a second D7 row.
TEST_F(PkgsetupCliTest, ListEscapesEveryFieldSoThatNoValueForgesARow) {
  // An "App" value that would add a row of an installed Delphi 7 with another compiler.
  const std::string app = "C:\\a\tb\r\nD7\tDelphi 7\tinstalled\tC:\\evil\x01\x1b[31m\x7f" +
                          std::string("\0z", 2) + "\\x.exe";
  ASSERT_TRUE(WriteUserRegString(host, IdeRegistryKey(TIdeVersion::D6), "App", app));
  // The value comes back from the registry unchanged, NUL included, so the escapes checked below
  // are made when the list is printed.
  ASSERT_EQ(ReadUserRegString(host, IdeRegistryKey(TIdeVersion::D6), "App"), app);
  testing::ProcessResult r = Cli({"--list"});
  EXPECT_EQ(r.status, 0);
  const std::vector<std::string> rows = testing::SplitLines(r.out);
  // One row for each of the seven versions: the line break inside the value added none.
  ASSERT_EQ(rows.size(), 7u) << r.out;
  EXPECT_EQ(rows[1],
            "D6\tDelphi 6\tnot installed\t"
            "C:\\\\a\\tb\\r\\nD7\\tDelphi 7\\tinstalled\\tC:\\\\evil\\x01\\x1b[31m\\x7f\\x00z\\\\"
            "dcc32.exe");
  // Three tabs mean four fields; the tabs inside the value are printed as a backslash and a "t".
  for (const std::string& row : rows) EXPECT_EQ(std::count(row.begin(), row.end(), '\t'), 3);
}

TEST_F(PkgsetupCliTest, ARegistryFileThatIsNoRegularFileOrTooLargeIsRefused) {
  const std::string fifo = fake.root() + "/fifo";
  // Opening a FIFO for reading normally waits for a writer, and none comes here, so the program
  // has to refuse it without waiting.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string big = fake.root() + "/big.reg";
  WriteFile(big, "WINE REGISTRY Version 2\n");
  // 64 << 20 is 67,108,864 bytes, so the file is one byte over the limit.
  ASSERT_EQ(truncate(big.c_str(), (int64_t{64} << 20) + 1), 0);  // sparse: no disk is used
  const std::string link = fake.root() + "/link.reg";
  // The link leads to the FIFO, so the refusal has to depend on the target and not on the link
  // itself.
  std::filesystem::create_symlink(fifo, link);
  struct Case {
    std::string file;
    const char* reason;
  };
  const Case cases[] = {
      {"/dev/zero", "it is not a regular file"}, {fifo, "it is not a regular file"},
      {link, "it is not a regular file"},        {fake.root(), "it is a folder, not a file"},
      {big, "it is larger than 64 MiB"},
  };
  for (const Case& c : cases) {
    testing::ProcessResult r = RunProgram({BuildDir() + "/bin/pkgsetup-cli", "--list"}, 30,
                                          {"PKGSETUP_REGISTRY=" + c.file});
    EXPECT_EQ(r.status, 1) << c.file;
    EXPECT_EQ(r.out,
              "pkgsetup-cli: Cannot read the registry file " + c.file + ": " + c.reason + "\n");
  }
  // The prefix's own user.reg as a link to a FIFO: an installation ends with the same reason.
  std::filesystem::remove(fake.user_reg());
  std::filesystem::create_symlink(fifo, fake.user_reg());
  testing::ProcessResult r = Cli({"--ide", "D7", "--config", kit + "pkgsetup.ini"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(fake.user_reg() + ": it is not a regular file"), std::string::npos) << r.out;
}

TEST_F(PkgsetupCliTest, ConfigurationsInWindowsEncodingsRunAndUnusableOnesAreRefused) {
  const std::string ini =
      "[main]\r\npackages_count=1\r\n[package_1]\r\ntype=manual\r\ndelphi_version=2009\r\n"
      "comment=Fertig, \xc3\xa9t\xc3\xa9.\r\n";
  // Each string starts with its byte order mark, which tells the two encodings apart.
  std::string le = "\xff\xfe", be = "\xfe\xff";
  for (char16_t c : Utf8ToUtf16(ini)) {
    // U+00E9 becomes the bytes E9 00 here and 00 E9 in the big-endian string.
    le += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    be += {static_cast<char>(c >> 8), static_cast<char>(c & 0xFF)};
  }
  WriteFile(kit + "le.ini", le);
  WriteFile(kit + "be.ini", be);
  for (const char* file : {"le.ini", "be.ini"}) {
    testing::ProcessResult r = Cli({"--ide", "D12", "--config", kit + file});
    EXPECT_EQ(r.status, 0) << file;
    // The message is the whole output, because a manual entry writes nothing to the log. It is
    // printed as UTF-8 whichever encoding the file had.
    EXPECT_EQ(r.out, "Message: Fertig, \xc3\xa9t\xc3\xa9.\n") << file;
  }

  const std::string fifo = kit + "fifo.ini";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Only a single byte order mark may precede the text; with two, the [main] header is not
  // recognised.
  WriteFile(kit + "twice.ini", "\xef\xbb\xbf" + std::string("\xef\xbb\xbf") + ini);
  // The first header lacks its closing bracket. [package_1] is still a header, so the reason
  // doesn't add that none was found, as it does for the empty file.
  WriteFile(kit + "damaged.ini", "[main\npackages_count=1\n[package_1]\ntype=manual\n");
  WriteFile(kit + "esc\x1b[2J.ini", "");
  struct Case {
    std::string file;
    std::string reason;
  };
  const Case cases[] = {
      {fifo, "Cannot read the configuration file " + fifo + ": it is not a regular file"},
      {kit + "twice.ini", "The configuration file " + kit + "twice.ini has no [main] section"},
      {kit + "damaged.ini", "The configuration file " + kit + "damaged.ini has no [main] section"},
      // A name's control characters reach standard error escaped.
      {kit + "esc\x1b[2J.ini", "The configuration file " + kit +
                                   "esc\\x1b[2J.ini has no [main] section (no section header was "
                                   "found in it)"},
  };
  for (const Case& c : cases) {
    testing::ProcessResult r = Cli({"--ide", "D12", "--config", c.file});
    // An unusable configuration gives status 2, while an unreadable registry or a failed entry
    // gives 1.
    EXPECT_EQ(r.status, 2) << c.file;
    EXPECT_EQ(r.out, "pkgsetup-cli: " + c.reason + "\n");
  }
}

TEST_F(PkgsetupCliTest, PkgsetupRegistryNamesAnotherRegistryFile) {
  const std::string other = fake.root() + "/other.reg";
  WriteFile(other, fake.Registry());
  // The copy is made before the prefix's own registry is emptied, so an installed Delphi 7 can
  // only come from the file that the variable names.
  fake.WriteRegistry("");
  testing::ProcessResult r =
      RunProgram({BuildDir() + "/bin/pkgsetup-cli", "--list"}, 120, {"PKGSETUP_REGISTRY=" + other});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("D7\tDelphi 7\tinstalled\t"), std::string::npos) << r.out;
}

TEST_F(PkgsetupCliTest, RunsTheChosenIdesAndReportsFailures) {
  testing::ProcessResult r = Cli({"--ide", "D7", "--config", kit + "pkgsetup.ini"});
  EXPECT_EQ(r.status, 1);
  std::string expected;
  for (const std::string& line : ExpectedLog()) expected += line + "\n";
  // The manual entry's text comes between the package and the copy.
  const std::string message = "Message: Restart the IDE.\n";
  // The first match is entry 5, which follows the manual entry 4; the later match, entry 8, is
  // left alone.
  const size_t at = expected.find("Copying files...");
  expected.insert(at, message);
  EXPECT_EQ(r.out, expected);

  WriteFile(kit + "ok.ini",
            "[main]\npackages_count=2\n[package_1]\ntype=sourcedir\ndelphi_version=2009\n"
            "filename=C:\\Src\n[package_2]\ntype=manual\ndelphi_version=2009\ncomment=Done.\n");
  // Covers both ways of giving a value, a repeated --ide and a name in lower case. Delphi 7 is
  // chosen as well but has no entry in this file, so it adds no output.
  r = Cli({"--ide=D12", "--ide", "d7", "--config=" + kit + "ok.ini"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Updating search path...\nComplete.\nMessage: Done.\n");
}

// Each run reads the shared search path, adds a folder and writes it back. Without exclusion
// between processes, one run could overwrite a folder that another had just added.
TEST_F(PkgsetupCliTest, RunsAtTheSameTimeKeepEachOthersSearchPathEntries) {
  constexpr int kRuns = 4;
  constexpr int kFolders = 30;
  std::vector<std::string> wanted;
  for (int r = 0; r < kRuns; ++r) {
    std::string ini = "[main]\npackages_count=" + std::to_string(kFolders) + "\n";
    for (int i = 1; i <= kFolders; ++i) {
      // Every folder is unique, so none may be left out as already present. Dir1 is also the start
      // of Dir10, so entries have to be compared whole.
      const std::string folder = "C:\\Run" + std::to_string(r) + "\\Dir" + std::to_string(i);
      ini += "[package_" + std::to_string(i) +
             "]\ntype=sourcedir\ndelphi_version=7\nfilename=" + folder + "\n";
      wanted.push_back(folder);
    }
    WriteFile(kit + "run" + std::to_string(r) + ".ini", ini);
  }
  // The vector has its full size before the threads start, so each writes to its own element and
  // none moves.
  std::vector<testing::ProcessResult> results(kRuns);
  std::vector<std::thread> runs;
  for (int r = 0; r < kRuns; ++r) {
    // The run number is copied because the loop goes on changing it; the other captures outlive
    // the threads, which are joined below.
    runs.emplace_back([&, r] {
      results[r] = Cli({"--ide", "D7", "--config", kit + "run" + std::to_string(r) + ".ini"});
    });
  }
  for (std::thread& t : runs) t.join();
  for (const testing::ProcessResult& r : results) EXPECT_EQ(r.status, 0) << r.out;

  const std::string path = GetIdeSearchPath(host, TIdeVersion::D7, false);
  for (const std::string& folder : wanted) {
    EXPECT_TRUE(SearchPathContains(path, folder)) << folder << " was lost";
  }
  // 4 runs of 30 folders and the one entry from the setup make 121, so a duplicate would show as
  // well as a loss.
  EXPECT_EQ(Split(path, ';').size(), 1u + wanted.size());
}

TEST_F(PkgsetupCliTest, ASignalStopsTheCompilerPutsItsFolderBackAndEndsTheRun) {
  // The package, then a folder that the stopped run must not reach.
  WriteFile(kit + "one.ini",
            "[main]\npackages_count=2\n"
            "[package_1]\ntype=dpk\ndelphi_version=7\nfilename=Source\\pkg.dpk\n"
            "[package_2]\ntype=sourcedir\ndelphi_version=7\nfilename=C:\\After\n");
  const std::string cfg = kit + "Source/DCC32.CFG";
  struct Case {
    int signal_number;
    int status;
    bool users_cfg;    // the package folder held a DCC32.CFG of its own
    bool ignore_term;  // the compiler ignores SIGTERM
  };
  // The status is 128 plus the signal's number: 2 for SIGINT gives 130, 15 for SIGTERM gives 143
  // and 1 for SIGHUP gives 129.
  const Case cases[] = {
      {SIGINT, 130, true, false},
      {SIGTERM, 143, false, true},
      {SIGHUP, 129, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(strsignal(c.signal_number));
    // A process id left by the previous case would end the wait below too early.
    std::filesystem::remove_all(fake.record());
    std::filesystem::remove(cfg);
    if (c.users_cfg) WriteFile(cfg, "-$D-\r\nthe user's own\r\n");
    std::vector<std::string> env = {"PKGSETUP_WINE=" + fake.wine_stand_in(), "FAKE_DCC_SLEEP=60"};
    if (c.ignore_term) env.push_back("FAKE_DCC_IGNORE_TERM=1");

    pid_t cli = 0;
    testing::ProcessResult r;
    // RunProgram returns once the program has ended, so it needs a thread of its own while this
    // one waits and sends the signal.
    std::thread run([&] {
      r = RunProgram({BuildDir() + "/bin/pkgsetup-cli", "--ide", "D7", "--config", kit + "one.ini"},
                     120, env, [&](pid_t pid) { cli = pid; });
    });
    // Once the compiler runs (its process id is recorded last), the signal comes.
    pid_t compiler = 0;
    // Waits up to 1200 times 50 ms, which is a minute. A file that is missing or still empty reads
    // as 0.
    for (int i = 0; i < 1200 && compiler == 0; ++i) {
      compiler = std::atoi(ReadFile(fake.record() + "/pid").c_str());
      if (compiler == 0) usleep(50000);
    }
    // This must not be an ASSERT: returning with the thread still joinable would end the whole
    // test program.
    EXPECT_NE(compiler, 0) << "the compiler never started";
    if (compiler != 0) kill(cli, c.signal_number);
    run.join();

    EXPECT_EQ(r.status, c.status) << r.out;
    // RunInstallation adds this line before it passes the exception on, and nothing may be printed
    // after it.
    EXPECT_EQ(testing::SplitLines(r.out).back(), "Interrupted.") << r.out;
    EXPECT_FALSE(testing::ProcessGroupAlive(compiler, 10)) << "the compiler outlived the run";
    if (c.users_cfg) {
      EXPECT_EQ(ReadFile(cfg), "-$D-\r\nthe user's own\r\n");
    } else {
      EXPECT_FALSE(Exists(cfg));
    }
    size_t files = 0;
    for (auto& e : std::filesystem::directory_iterator(kit + "Source"))
      files += e.is_regular_file();
    // The package source is one file, and the user's own DCC32.CFG, where there was one, is the
    // second.
    EXPECT_EQ(files, c.users_cfg ? 2u : 1u);  // nothing kept aside stays behind
    // A stopped compilation must not register its package, and the second entry must not have run.
    EXPECT_FALSE(ReadUserRegString(host, IdeRegistryKey(TIdeVersion::D7) + "\\Known Packages",
                                   "C:\\IDE\\D7\\Bpl\\pkg.bpl"));
    EXPECT_FALSE(SearchPathContains(GetIdeSearchPath(host, TIdeVersion::D7, false), "C:\\After"));
  }
}

TEST_F(PkgsetupCliTest, UsageErrors) {
  // D8 is no version in the list, and None is the value for no IDE, so neither can be chosen.
  // --list can't be combined with --ide.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--ide"},
      {"--ide", "D8"},
      {"--ide", "None"},
      {"--frobnicate"},
      {"--list", "--ide", "D7"},
      {"--ide", "D11"},  // not installed
      {"--ide", "D7", "--config", kit + "missing.ini"},
  };
  for (const auto& args : cases) {
    testing::ProcessResult r = Cli(args);
    // The first case has no arguments, so its first element must not be read for the message.
    EXPECT_EQ(r.status, 2) << (args.empty() ? "" : args[0]) << " " << r.out;
    EXPECT_NE(r.out.find("pkgsetup-cli: "), std::string::npos) << r.out;
  }
  EXPECT_EQ(Cli({"--help"}).status, 0);
}

}  // namespace
}  // namespace pkgsetup
