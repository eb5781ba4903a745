// Wine and the installer read each other's registry files: values written by our code are read
// by `wine reg query`, values added by `wine reg add` are read by our code, and what we wrote
// survives Wine's own rewrite of the file. Runs only where the wine program is installed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "installer/ide.h"
#include "installer/test_support.h"
#include "installer/wine_registry.h"

namespace pkgsetup {
namespace {

using testing::ProcessResult;
using testing::RunProgram;
using testing::TempDir;

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string dirs = path;
  size_t pos = 0;
  while (pos <= dirs.size()) {
    size_t end = dirs.find(':', pos);
    if (end == std::string::npos) end = dirs.size();
    const std::string candidate = dirs.substr(pos, end - pos) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return true;
    pos = end + 1;
  }
  return false;
}

class PkgsetupWineRoundTripTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!OnPath("wine") || !OnPath("wineserver")) GTEST_SKIP() << "wine is not installed";
    // A throwaway prefix; no Mono or Gecko installer is offered while it is made.
    env = {"WINEPREFIX=" + prefix, "WINEDEBUG=-all",
           "WINEDLLOVERRIDES=mscoree,mshtml=", "DISPLAY="};
    const std::vector<std::string> add = {
        "wine", "reg", "add", "HKCU\\Software\\PkgsetupTest", "/v", "Made", "/d", "1", "/f"};
    ProcessResult made = Wine(add);
    if (made.status != 0) {
      // Wine may fail without a word while its debug channels are off: once more with its
      // errors on, so that the failure says why.
      std::vector<std::string> loud = env;
      loud[1] = "WINEDEBUG=err+all";
      ProcessResult again = RunProgram(add, 240, loud);
      FAIL() << "wine reg add: status " << made.status << ", said: " << made.out
             << "\nonce more with Wine's errors on: status " << again.status
             << ", said: " << again.out;
    }
    WaitForWineserver();
  }
  void TearDown() override {
    if (env.empty()) return;
    RunProgram({"wineserver", "-k"}, 30, env);
    RunProgram({"wineserver", "-w"}, 30, env);
    // Debian's Wine leaves its socket folder, named in the prefix, behind in /tmp.
    std::string note = testing::ReadFile(prefix + "/wineserver");
    while (!note.empty() && note.back() == '\n') note.pop_back();
    if (note.rfind("wine-", 0) == 0 && note.find('/') == std::string::npos) {
      std::error_code ec;
      std::filesystem::remove_all("/tmp/" + note, ec);
    }
  }

  ProcessResult Wine(const std::vector<std::string>& args) { return RunProgram(args, 240, env); }
  void WaitForWineserver() { ASSERT_EQ(Wine({"wineserver", "-w"}).status, 0); }

  TempDir tmp;
  const std::string prefix = tmp.path() + "/pfx";
  std::vector<std::string> env;
};

TEST_F(PkgsetupWineRoundTripTest, WineAndTheInstallerReadEachOthersValues) {
  Host host(prefix, prefix + "/user.reg");
  host.registry.wineserver_wait = std::chrono::seconds(60);
  const std::string key = "Software\\PkgsetupTest\\Ours";
  const std::vector<std::pair<std::string, std::string>> ours = {
      {"Path", "C:\\Program Files\\Borland\\Delphi7\\Bin\\dcc32.exe"},
      {"Quotes", "say \"hi\" \\\\server\\share\\"},
      {"Search Path", "$(DELPHI)\\Lib;C:\\X;Z:\\opt\\kit"},
      {"Empty", ""},
  };
  for (const auto& [name, text] : ours) ASSERT_TRUE(WriteUserRegString(host, key, name, text));
  ASSERT_TRUE(WriteUserRegString(host, key, "Unicode", "caf\xC3\xA9 \xE2\x82\xAC"));

  ProcessResult query = Wine({"wine", "reg", "query", "HKCU\\" + key});
  ASSERT_EQ(query.status, 0) << query.out;
  for (const auto& [name, text] : ours) {
    EXPECT_NE(query.out.find("    " + name + "    REG_SZ    " + text), std::string::npos)
        << name << "\n"
        << query.out;
  }
  WaitForWineserver();

  ProcessResult add = Wine({"wine", "reg", "add", "HKCU\\Software\\PkgsetupTest\\Theirs", "/v",
                            "Expand", "/t", "REG_EXPAND_SZ", "/d", "%USERPROFILE%\\a \"b\"", "/f"});
  ASSERT_EQ(add.status, 0) << add.out;
  add = Wine({"wine", "reg", "add", "HKCU\\Software\\PkgsetupTest\\Theirs", "/v", "Number", "/t",
              "REG_DWORD", "/d", "31", "/f"});
  ASSERT_EQ(add.status, 0) << add.out;
  WaitForWineserver();

  EXPECT_EQ(ReadUserRegString(host, "Software\\PkgsetupTest\\Theirs", "Expand"),
            "%USERPROFILE%\\a \"b\"");
  EXPECT_THROW(ReadUserRegString(host, "Software\\PkgsetupTest\\Theirs", "Number"), RegistryError);
  // Our values came through Wine's rewrite of the file.
  for (const auto& [name, text] : ours) EXPECT_EQ(ReadUserRegString(host, key, name), text);
  EXPECT_EQ(ReadUserRegString(host, key, "Unicode"), "caf\xC3\xA9 \xE2\x82\xAC");
  // A file that Wine wrote reads and writes back byte for byte.
  const std::string written = testing::ReadFile(prefix + "/user.reg");
  EXPECT_EQ(RegistryFile::Parse(written).Serialize(), written);
}

TEST_F(PkgsetupWineRoundTripTest, NoWriteWhileTheWineserverRuns) {
  Host host(prefix, prefix + "/user.reg");
  host.registry.wineserver_wait = std::chrono::milliseconds(200);
  ASSERT_EQ(Wine({"wineserver", "-p"}).status, 0);  // stays until killed
  ASSERT_TRUE(WinePrefix::WineserverRunning(prefix));
  const std::string before = testing::ReadFile(prefix + "/user.reg");
  EXPECT_THROW(WriteUserRegString(host, "Software\\PkgsetupTest", "Late", "x"), RegistryError);
  EXPECT_EQ(testing::ReadFile(prefix + "/user.reg"), before);
  Wine({"wineserver", "-k"});
  WaitForWineserver();
  EXPECT_FALSE(WinePrefix::WineserverRunning(prefix));
  EXPECT_TRUE(WriteUserRegString(host, "Software\\PkgsetupTest", "Late", "x"));
}

}  // namespace
}  // namespace pkgsetup
