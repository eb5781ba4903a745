// Runs the built `mediaprobe dvd` as a user or a script would, on the test discs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "backends/dvd/test_discs.h"
#include "tests/support/test_support.h"

namespace {

using mp::dvd::testing::DiscCopy;

using mp::testing::ToolRun;

// The tool with args, its standard output and error captured; no shell in between. As root,
// with asUser, the tool runs without the right to read every file (empty status -2 when that
// cannot be done here).
ToolRun Dvd(std::vector<std::string> args, bool asUser = false) {
  args.insert(args.begin(), {MP_TOOL, "dvd"});
  std::string program = MP_TOOL;
  if (asUser && ::geteuid() == 0) {
    if (std::system("setpriv --bounding-set=-dac_override,-dac_read_search true >/dev/null 2>&1"))
      return {-2, "", ""};
    args.insert(args.begin(), {"setpriv", "--bounding-set=-dac_override,-dac_read_search"});
    program = "/usr/bin/setpriv";
  }
  args.erase(args.begin());  // the program's own name
  return mp::testing::RunProgram(program, args);
}

std::string Disc(const std::string& name) {
  return mp::testing::Media("dvd/" + name);
}

TEST(DvdTool, TheTextIsTheDemosTitleListWithEachTitlesLines) {
  // The ISO image: libdvdread's word on CSS decryption must not reach the terminal.
  ToolRun r = Dvd({Disc("threetitles.iso")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "Title 1  [0:0:3]\n"
            "  Video: MPEG2 720x576 16:9 \n"
            "  Audio: AC3 - 2ch - German\n"
            "  Audio: AC3 - 6ch - English\n"
            "  Subpicture: French\n"
            "  Chapters: 3\n"
            "Title 2  [0:0:2]\n"
            "  Video: MPEG2 720x576 4:3 \n"
            "  Audio: MPEG1 DRC - 2ch - Italian\n"
            "  Chapters: 1\n"
            "Title 3  [0:0:4]\n"
            "  Video: MPEG2 352x576 4:3 \n"
            "  Audio: LPCM - 2ch - Spanish\n"
            "  Chapters: 2\n");
}

TEST(DvdTool, JsonIsOneObjectWithTheVolumeAndEveryTitle) {
  ToolRun r = Dvd({"--json", Disc("ntsc/VIDEO_TS/VIDEO_TS.IFO")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  ASSERT_FALSE(r.out.empty());
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line";
  for (const char* field : {"\"schema\":1", "\"ok\":true", "\"volumes\":1", "\"volume\":1",
                            "\"side\":\"A\"", "\"titleCount\":2", "\"regionMask\":0",
                            "\"discId\":\"", "\"titles\":[{\"number\":1,\"chapters\":2,",
                            "\"time\":\"0:00:03\",\"seconds\":3,", "\"timeCodeFps\":30",
                            "\"format\":\"LPCM\",\"channels\":2,\"frequency\":48000,"
                            "\"quantization\":16,\"languageCode\":\"ja\",\"language\":\"Japanese\"",
                            "{\"number\":2,\"chapters\":1,", "\"subpictures\":[]"}) {
    EXPECT_NE(r.out.find(field), std::string::npos) << field << "\n" << r.out;
  }
}

TEST(DvdTool, NoVolumeExitsOneWithTheReasonAndUsageErrorsTwo) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* err;
  };
  for (const Case& c : {Case{{"/nonexistent/VIDEO_TS"}, 1, "No such file or directory"},
                        Case{{Disc("threetitles/VIDEO_TS/VTS_01_1.VOB")}, 1, "no DVD-Video volume"},
                        Case{{"/dev/null"}, 1, "not a folder, a file or a disc device"},
                        Case{{}, 2, "Try 'mediaprobe dvd --help'"},
                        Case{{"a", "b"}, 2, "Try 'mediaprobe dvd --help'"},
                        Case{{"--bogus", Disc("ntsc")}, 2, "unknown option --bogus"}}) {
    ToolRun r = Dvd(c.args);
    EXPECT_EQ(r.status, c.status) << c.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
}

// libdvdread opens a disc folder's files with a plain open(): a FIFO in place of one would hold
// the tool for ever, a device would be read as the file. Each is named in the answer.
TEST(DvdTool, AFifoOrADeviceInsideADiscFolderIsNoVolumeWithTheReason) {
  struct Case {
    const char* file;
    bool fifo;         // else a link to a device
    const char* path;  // what the tool is given, inside the copy ("" for its folder)
    const char* reason;
  };
  for (const Case& c :
       {Case{"VIDEO_TS.IFO", true, "", "VIDEO_TS/VIDEO_TS.IFO is a FIFO"},
        Case{"VTS_02_0.IFO", true, "VIDEO_TS", "VIDEO_TS/VTS_02_0.IFO is a FIFO"},
        Case{"VTS_01_0.BUP", true, "VIDEO_TS/VIDEO_TS.IFO", "VIDEO_TS/VTS_01_0.BUP is a FIFO"},
        Case{"VTS_03_0.IFO", false, "", "VIDEO_TS/VTS_03_0.IFO is a device"}}) {
    SCOPED_TRACE(c.file);
    DiscCopy disc("threetitles");
    disc.Remove(c.file);
    const std::string file = disc.File(c.file).string();
    ASSERT_EQ(c.fifo ? ::mkfifo(file.c_str(), 0644) : ::symlink("/dev/zero", file.c_str()), 0);
    ToolRun r = Dvd({(disc.Root() / c.path).string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(std::string("no DVD-Video volume (") + c.reason + ")"), std::string::npos)
        << r.err;
  }
}

// A disc or an IFO file that the system will not let the user read says so, as ls would.
TEST(DvdTool, AnUnreadableImageOrIfoFileGivesTheSystemsReason) {
  DiscCopy disc("threetitles");
  const std::filesystem::path iso = disc.Root() / "threetitles.iso";
  std::filesystem::copy_file(mp::dvd::testing::DiscPath("threetitles.iso"), iso);
  struct Case {
    std::string path, expected;
  };
  for (const Case& c : {Case{iso.string(), iso.string() + ": Permission denied"},
                        Case{disc.File("VTS_01_0.IFO").string(), "VTS_01_0.IFO: Permission denied"},
                        Case{disc.Root().string(), "no DVD-Video volume (VIDEO_TS/VIDEO_TS."}}) {
    SCOPED_TRACE(c.path);
    for (const char* f : {"VIDEO_TS.IFO", "VIDEO_TS.BUP", "VTS_01_0.IFO"})
      ::chmod(disc.File(f).c_str(), 0);
    ::chmod(iso.c_str(), 0);
    ToolRun r = Dvd({c.path}, true);
    if (r.status == -2) GTEST_SKIP() << "cannot give up the right to read every file here";
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
  }
}

}  // namespace
