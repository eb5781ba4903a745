// Runs mediaprobe graph as a user would: on real media, with saved graph files, and on files
// that are no graph files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

using mp::testing::Media;
using mp::testing::Slurp;
using mp::testing::ToolRun;

// Gives each test a fresh temporary directory, so files left by one cannot affect another.
class GraphTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so it needs a writable string, and dir_ is taken
    // from it only afterwards.
    std::string tmpl = (fs::temp_directory_path() / "mp-graph-tool-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  // remove_all deletes symlinks without following them, so a link to a device or a media file does
  // not touch its target.
  void TearDown() override { fs::remove_all(dir_); }

  // Takes args by value because the subcommand is put in front of them.
  ToolRun Tool(std::vector<std::string> args) const {
    args.insert(args.begin(), "graph");
    return mp::testing::RunProgram(MP_TOOL, args);
  }

  fs::path dir_;
};

// Checks the text listing of a real file first, then uses it as the reference for the saved and
// reloaded graph.
TEST_F(GraphTool, ListsFiltersPinsConnectionsAndTypes) {
  ToolRun r = Tool({Media("avi_xvid_pcm.avi")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::istringstream lines(r.out);
  std::string first;
  std::getline(lines, first);
  EXPECT_EQ(first, "File Source");
  EXPECT_NE(r.out.find("\n  Audio (output) -> "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n    Major Type: Audio - Sub Type: PCM Format: WaveFormatEx: PCM, 44100 "
                       "Hertz, 16 Bits, 2 Channels\n"),
            std::string::npos)
      << r.out;
  // The same kind of link seen from its other end: the input names the source's output pin.
  EXPECT_NE(r.out.find(" (input) <- File Source / Video\n"), std::string::npos) << r.out;

  // What was saved lists the same when loaded back, as text and as JSON.
  const std::string saved = (dir_ / "a graph \xC3\xA9.grf").string();
  ToolRun s = Tool({"--save", saved, Media("avi_xvid_pcm.avi")});
  ASSERT_EQ(s.status, 0) << s.err;
  // --save must not change what is printed.
  EXPECT_EQ(s.out, r.out);
  ToolRun l = Tool({"--load", saved});
  ASSERT_EQ(l.status, 0) << l.err;
  EXPECT_EQ(l.out, r.out);
  ToolRun j = Tool({"--json", "--load", saved});
  ASSERT_EQ(j.status, 0) << j.err;
  // rfind with position 0 can match only at the start, so this tests the prefix.
  EXPECT_EQ(j.out.rfind("{\"schema\":1,\"graphFile\":", 0), 0u) << j.out;
  EXPECT_NE(j.out.find("\"direction\":\"output\",\"connected\":true,\"connectedTo\":{"),
            std::string::npos)
      << j.out;
  EXPECT_EQ(std::count(j.out.begin(), j.out.end(), '\n'), 1) << "one JSON object, one line";
}

TEST_F(GraphTool, BadInputsGiveAClearErrorAndStatusOne) {
  std::ofstream(dir_ / "plain.grf") << "not a compound file";
  // Opening a FIFO for reading waits for a writer, so the tool has to refuse it by its type; a
  // tool that opened it would hang here.
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  const Case cases[] = {
      {{"--load", (dir_ / "plain.grf").string()}, "not a graph file (no compound file)"},
      {{"--load", (dir_ / "missing.grf").string()}, "No such file or directory"},
      {{"--load", (dir_ / "fifo").string()}, "not a regular file"},
      {{"--load", Media("avi_xvid_pcm.avi")}, "not a graph file (no compound file)"},
      {{Media("random.avi")}, "cannot be rendered: "},
      {{Media("folder.avi")}, "is a folder"},
      {{"--save", (dir_ / "no/such/dir.grf").string(), Media("avi_xvid_pcm.avi")},
       "cannot be saved: "},
  };
  for (const Case& c : cases) {
    ToolRun r = Tool(c.args);
    EXPECT_EQ(r.status, 1) << c.args.back();
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    // Scripts read stdout, so a failed run must leave it empty.
    EXPECT_EQ(r.out, "");
  }

  // Bad command lines give status 2, apart from the 1 of a file that fails. The third case has two
  // files, the fourth both a file and --load.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"--load"}, {"a", "b"}, {"a", "--load", "b"}, {"--frob", "a"}, {"--save"}}) {
    EXPECT_EQ(Tool(args).status, 2);
  }
}

// A graph file replaces only what holds nothing a user could lose: a missing or empty file or
// an older graph file. The media file itself (by any name: a hard link, a symlink) and any
// other file stay as they were.
TEST_F(GraphTool, SaveNeverReplacesTheInputOrAFileThatIsNoGraphFile) {
  const fs::path media = dir_ / "clip.avi";
  fs::copy_file(Media("avi_xvid_pcm.avi"), media);
  // Kept to prove at the end that none of the refused saves touched a byte of the input.
  const std::string original = Slurp(media);
  fs::create_hard_link(media, dir_ / "hard.grf");
  fs::create_symlink(media, dir_ / "soft.grf");
  std::ofstream(dir_ / "notes.txt") << "keep me";
  std::ofstream(dir_ / "empty.grf");
  // Made from another media file, so that its listing differs from the clip's and the last check
  // can tell that it was replaced.
  ASSERT_EQ(Tool({"--save", (dir_ / "older.grf").string(), Media("mp4_h264_aac.mp4")}).status, 0);
  struct Case {
    std::string save;
    int status;
    const char* error;
  };
  // The first three names all lead to the clip, directly, by hard link and by symlink. The last
  // two are the targets that may be written.
  for (const Case& c :
       {Case{media.string(), 1, "not saved: it is the file being read"},
        Case{(dir_ / "hard.grf").string(), 1, "it is the file being read"},
        Case{(dir_ / "soft.grf").string(), 1, "it is the file being read"},
        Case{(dir_ / "notes.txt").string(), 1, "is not a graph file"},
        Case{"/dev/full", 1, "not saved: not a regular file"},
        Case{dir_.string(), 1, "not saved: it is a folder"},
        Case{(dir_ / "empty.grf").string(), 0, ""}, Case{(dir_ / "older.grf").string(), 0, ""}}) {
    SCOPED_TRACE(c.save);
    ToolRun r = Tool({"--save", c.save, media.string()});
    EXPECT_EQ(r.status, c.status);
    // For the cases that succeed, the expected text is empty and is found in any output, so only
    // the status counts there.
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    if (c.status != 0) {
      EXPECT_EQ(r.out, "");
    }
  }
  EXPECT_EQ(Slurp(media), original);
  // The link itself must survive too: a save that swapped in a new file would leave a regular file
  // here.
  EXPECT_TRUE(fs::is_symlink(dir_ / "soft.grf"));
  EXPECT_EQ(Slurp(dir_ / "notes.txt"), "keep me");
  ToolRun l = Tool({"--load", (dir_ / "older.grf").string()});
  EXPECT_EQ(l.status, 0) << l.err;
  EXPECT_EQ(l.out, Tool({media.string()}).out) << "the older graph was replaced";
}

// A graph file whose source is no regular file says what it is, not that it is missing.
TEST_F(GraphTool, AGraphWhoseSourceIsAFifoDeviceOrFolderSaysSo) {
  const fs::path media = dir_ / "clip.avi";
  fs::copy_file(Media("avi_xvid_pcm.avi"), media);
  // The graph is saved while the clip exists. Its path is then taken by other things, so only the
  // source changes and the graph file stays valid.
  ASSERT_EQ(Tool({"--save", (dir_ / "g.grf").string(), media.string()}).status, 0);
  fs::remove(media);
  // The contrast case: with nothing at the path, the message must speak of a missing file.
  ToolRun missing = Tool({"--load", (dir_ / "g.grf").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("cannot find the file"), std::string::npos) << missing.err;
  for (int kind = 0; kind < 3; ++kind) {
    // Clears what the last round left: nothing at first, then the FIFO, then the link to the
    // device, not the device itself.
    fs::remove(media);
    if (kind == 0) {
      ASSERT_EQ(::mkfifo(media.c_str(), 0600), 0);
    }
    if (kind == 1) fs::create_symlink("/dev/zero", media);
    if (kind == 2) fs::create_directory(media);
    ToolRun r = Tool({"--load", (dir_ / "g.grf").string()});
    EXPECT_EQ(r.status, 1) << kind;
    EXPECT_NE(r.err.find("a file it names is a FIFO, a device or a folder"), std::string::npos)
        << r.err;
  }
}

}  // namespace
