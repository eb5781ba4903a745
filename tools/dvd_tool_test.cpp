// Runs the built `mediaprobe dvd` as a user or a script would, on the test discs.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct ToolRun {
  int status;
  std::string out, err;
};

std::string ReadAll(const std::string& path) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);
  }
  return text;
}

// The tool with args, its standard output and error captured; no shell in between.
ToolRun Dvd(std::vector<std::string> args) {
  args.insert(args.begin(), {MP_TOOL, "dvd"});
  const std::string base =
      std::filesystem::temp_directory_path() / ("mp-dvdtool-" + std::to_string(::getpid()));
  pid_t pid = ::fork();
  if (pid == 0) {
    std::freopen((base + ".out").c_str(), "wb", stdout);
    std::freopen((base + ".err").c_str(), "wb", stderr);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(MP_TOOL, argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ToolRun r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadAll(base + ".out"),
            ReadAll(base + ".err")};
  std::remove((base + ".out").c_str());
  std::remove((base + ".err").c_str());
  return r;
}

std::string Disc(const std::string& name) {
  const char* dir = std::getenv("MP_TEST_MEDIA");
  return std::string(dir ? dir : "") + "/dvd/" + name;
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
                        Case{{}, 2, "usage: mediaprobe"}, Case{{"a", "b"}, 2, "usage: mediaprobe"},
                        Case{{"--bogus", Disc("ntsc")}, 2, "unknown option --bogus"}}) {
    ToolRun r = Dvd(c.args);
    EXPECT_EQ(r.status, c.status) << c.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
}

}  // namespace
