// Test fixtures of the installer: a throwaway folder, a made-up Wine prefix with dosdevices
// links and a user.reg, a fake dcc32 run through a stand-in for wine, and a way to run programs.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "installer/host.h"

namespace pkgsetup::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& content, bool executable = false);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);
std::vector<std::string> SplitLines(const std::string& text);

// A prefix at <tmp>/pfx with C: at drive_c and Z: at the root folder, a fake compiler and a
// wine stand-in. The fake compiler reads DCC32.CFG, writes the .bpl and .dcp into the -LE and -LN
// folders, prints FAKE_DCC_LINES lines, then printf's FAKE_DCC_BYTES and the file FAKE_DCC_CAT,
// sleeps FAKE_DCC_SLEEP seconds and exits with FAKE_DCC_EXIT (ignoring SIGTERM when
// FAKE_DCC_IGNORE_TERM is set); it records its arguments, DCC32.CFG, working folder and process
// id in record().
class FakePrefix {
 public:
  FakePrefix();
  const std::string& root() const { return tmp_.path(); }
  std::string prefix() const { return root() + "/pfx"; }
  std::string drive_c() const { return prefix() + "/drive_c"; }
  std::string user_reg() const { return prefix() + "/user.reg"; }
  std::string record() const { return root() + "/record"; }
  std::string wine_stand_in() const { return root() + "/fakewine"; }

  // user.reg with the header and these blocks.
  void WriteRegistry(const std::string& blocks) const;
  std::string Registry() const { return ReadFile(user_reg()); }
  // Puts dcc32.exe into drive_c/<folder> (a path below C:, written with backslashes).
  void PutCompiler(const std::string& windows_folder) const;

  // A host on this prefix, running Windows programs through the stand-in.
  Host MakeHost() const;

 private:
  TempDir tmp_;
};

// Registry blocks for an IDE at C:\IDE\<name>\ with its compiler in Bin, a library search path
// and package output folders below the IDE.
std::string IdeBlocks(const std::string& key, const std::string& name,
                      const std::string& search_path = "$(DELPHI)\\Lib");

struct ProcessResult {
  int status = -1;
  std::string out;
};
// Runs a program without a shell; kills it after `timeout_seconds`. `on_start` gets its process
// id once it runs.
ProcessResult RunProgram(const std::vector<std::string>& argv, int timeout_seconds = 120,
                         const std::vector<std::string>& extra_env = {},
                         const std::function<void(pid_t)>& on_start = {});

// Whether a process of the group `pgid` still runs (zombies do not count), waiting up to
// `wait_seconds` for the last one to end.
bool ProcessGroupAlive(pid_t pgid, int wait_seconds);

std::string BuildDir();
std::string SourceDir();

}  // namespace pkgsetup::testing
