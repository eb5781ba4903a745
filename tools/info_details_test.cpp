// mediaprobe info --full and folders given to info, run as a user would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

using mp::testing::Media;
using mp::testing::ToolRun;

mp::testing::ToolRun Tool(const std::vector<std::string>& args) {
  return mp::testing::RunProgram(MP_TOOL, args);
}

using mp::testing::Lines;

TEST(InfoFull, AddsASectionPerStreamChapterAndTheTagsAfterTheUnchangedReport) {
  const std::string file = Media("details/tracks.mkv");
  ToolRun plain = Tool({"info", file});
  ToolRun full = Tool({"info", "--full", file});
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_EQ(full.status, 0) << full.err;
  ASSERT_EQ(full.out.rfind(plain.out, 0), 0u) << full.out;
  std::vector<std::string> more = Lines(full.out.substr(plain.out.size()));
  ASSERT_FALSE(more.empty());
  ASSERT_GE(more.size(), 3u);
  EXPECT_EQ(more[0], "Container: matroska,webm");
  EXPECT_EQ(more[1], "Container name: Matroska / WebM");
  EXPECT_EQ(more[2], "Stream #1");
  auto has = [&more](const std::string& line) {
    return std::find(more.begin(), more.end(), line) != more.end();
  };
  for (const char* line : {"Type: video",
                           "Codec: h264",
                           "Chroma subsampling: 4:2:0",
                           "Scan type: Progressive",
                           "Frame rate: 25/1",
                           "Frame rate mode: CFR",
                           "Stream #2",
                           "Language: ger",
                           "Language name: German",
                           "Title: Deutsch",
                           "Flags: default",
                           "Channel layout: stereo",
                           "Title: Director's commentary",
                           "Flags: commentary",
                           "Flags: visual impaired",
                           "Flags: forced",
                           "Format: ASS",
                           "Flags: hearing impaired",
                           "Stream #7",
                           "Chapter #1",
                           "Start: 00:00:00.000",
                           "End: 00:00:00.800",
                           "Title: Opening",
                           "Chapter #2",
                           "End: 00:00:02.000",
                           "Tags",
                           "title: Details test",
                           "artist: The kit's tests"})
    EXPECT_TRUE(has(line)) << line << "\n" << full.out;
  EXPECT_FALSE(has("Stream #8"));

  // HDR in the plain style, numbers with the report's decimal separator.
  full = Tool({"info", "--full", Media("details/hdr10.mkv")});
  EXPECT_NE(full.out.find("\nHDR format: HDR10\nMastering display: Display P3, 0.005 to 1000 "
                          "cd/m2\nMaxCLL: 1000\nMaxFALL: 400\n"),
            std::string::npos)
      << full.out;
}

// Chapter times in --full: a cue point's end is the next one's start; a time at the largest
// value that milliseconds hold is printed, not taken for a negative one.
TEST(InfoFull, ChapterTimesAtTheEdgesOfTheRange) {
  ToolRun cue = Tool({"info", "--full", Media("details/cue.wav")});
  ASSERT_EQ(cue.status, 0) << cue.err;
  EXPECT_NE(cue.out.find("Chapter #3\nStart: 00:00:01.500\nEnd: 00:00:02.000\nTitle: Last\n"),
            std::string::npos)
      << cue.out;
  ToolRun far = Tool({"info", "--full", Media("details/far_chapter.nut")});
  ASSERT_EQ(far.status, 0) << far.err;
  EXPECT_NE(far.out.find("Start: 2562047788015:12:55.807\nEnd: 2562047788015:12:55.807\n"),
            std::string::npos)
      << far.out;
  ToolRun flac = Tool({"info", "--full", Media("details/cue_far.flac")});
  ASSERT_EQ(flac.status, 0) << flac.err;
  EXPECT_NE(flac.out.find("Chapter #2\nStart: 29048160861:51:01.857\n"), std::string::npos)
      << flac.out;
}

class InfoFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("mpfolder-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "b dir" / "inner");
    fs::create_directories(dir_ / "\xE9t\xE9");
    fs::copy_file(Media("mp4_h264_aac.mp4"), dir_ / "b dir" / "inner" / "clip one.mp4");
    fs::copy_file(Media("pcm16_stereo_44100.wav"), dir_ / "\xE9t\xE9" / "sound.wav");
    fs::copy_file(Media("avi_xvid_pcm.avi"), dir_ / "a.avi");
    std::ofstream(dir_ / "b dir" / "notes.txt") << "not media\n";
    ::mkfifo((dir_ / "b dir" / "pipe.avi").c_str(), 0600);
    // A link back to the folder itself: followed, it would never end.
    fs::create_directory_symlink(dir_, dir_ / "b dir" / "loop");
    fs::create_symlink(dir_ / "a.avi", dir_ / "z link.avi");
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string In(const std::string& name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

TEST_F(InfoFolder, ItsFilesAreProbedRecursivelyInSortedOrder) {
  ToolRun r = Tool({"info", "--json", dir_.string()});
  std::vector<std::string> lines = Lines(r.out);
  const std::vector<std::string> files = {In("a.avi"), In("b dir/inner/clip one.mp4"),
                                          In("b dir/notes.txt"), In("z link.avi"),
                                          In("\xE9t\xE9/sound.wav")};
  ASSERT_EQ(lines.size(), files.size()) << r.out;
  for (size_t i = 0; i < files.size(); ++i) {
    // The name as JSON writes it: the byte that is not UTF-8 escaped as Python escapes it.
    std::string name = files[i];
    if (size_t at = name.find("\xE9t\xE9"); at != std::string::npos)
      name.replace(at, 3, "\\udce9t\\udce9");
    EXPECT_NE(lines[i].find("\"file\":\"" + name + "\""), std::string::npos) << lines[i];
  }
  EXPECT_NE(lines[2].find("\"ok\":false"), std::string::npos);
  EXPECT_EQ(r.status, 1);  // notes.txt is no media
  EXPECT_NE(r.err.find("notes.txt: cannot be read as media"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("pipe.avi"), std::string::npos) << r.err;

  // --quiet passes over the file that is no media; the rest is as before.
  r = Tool({"info", "--json", "--quiet", dir_.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Lines(r.out).size(), files.size() - 1);
  EXPECT_EQ(r.out.find("notes.txt"), std::string::npos);
  EXPECT_EQ(r.err.find("notes.txt"), std::string::npos) << r.err;

  // The report text is headed by each file's name, as for a list.
  r = Tool({"info", "--quiet", dir_.string()});
  EXPECT_EQ(r.out.rfind("File: " + In("a.avi") + "\n\nThis file is playable\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\nFile: " + In("b dir/inner/clip one.mp4") + "\n"), std::string::npos);
}

TEST_F(InfoFolder, AFolderBesideFilesAndAnEmptyFolder) {
  fs::create_directories(dir_ / "empty");
  ToolRun r = Tool({"info", "--json", "--quiet", In("empty")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  r = Tool({"info", "--json", In("\xE9t\xE9"), Media("mp4_h264_aac.mp4")});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_NE(lines[0].find("sound.wav"), std::string::npos);
  EXPECT_NE(lines[1].find("mp4_h264_aac.mp4"), std::string::npos);
}

// A folder that cannot be read, and one that can be listed but not searched: neither loses
// its files without a word. Root is held to the modes for it (see RunWithoutOverride).
TEST_F(InfoFolder, AFolderThatCannotBeReadOrSearchedIsAnError) {
  for (const auto& [mode, reported] : std::vector<std::pair<fs::perms, std::vector<std::string>>>{
           {fs::perms::none, {"b dir"}},
           {fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read,
            {"b dir/inner", "b dir/loop", "b dir/notes.txt", "b dir/pipe.avi"}}}) {
    fs::permissions(dir_ / "b dir", mode);
    auto r = mp::testing::RunWithoutOverride(MP_TOOL, {"info", "--json", "--quiet", dir_.string()});
    fs::permissions(dir_ / "b dir", fs::perms::owner_all);
    if (!r) GTEST_SKIP() << "cannot give up the right to read every folder here";
    EXPECT_EQ(r->status, 1);
    std::vector<std::string> err = Lines(r->err);
    std::sort(err.begin(), err.end());
    std::vector<std::string> expected;
    for (const auto& name : reported)
      expected.push_back("mediaprobe: " + In(name) + ": Permission denied");
    EXPECT_EQ(err, expected) << r->err;
    EXPECT_EQ(Lines(r->out).size(), 3u) << r->out;  // the files elsewhere are read
  }
}

// Files below a path longer than the system takes (PATH_MAX) cannot be opened by any name:
// each that is met is reported, the files above it are read.
TEST_F(InfoFolder, FilesBelowAPathTooLongForTheSystemAreReported) {
  const std::string part(200, 'd');
  int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::string wav = mp::testing::Slurp(Media("pcm16_stereo_44100.wav"));
  std::string path = In("deep");
  size_t readable = 0, beyond = 0;
  for (int level = 0; level < 24; ++level) {
    ASSERT_EQ(::mkdirat(fd, level ? part.c_str() : "deep", 0755), 0);
    int inner = ::openat(fd, level ? part.c_str() : "deep", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(inner, 0);
    ::close(fd);
    fd = inner;
    if (level) path += "/" + part;
    int file = ::openat(fd, "a.wav", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::write(file, wav.data(), wav.size()), ssize_t(wav.size()));
    ::close(file);
    ++((path + "/a.wav").size() < 4096 ? readable : beyond);
  }
  ::close(fd);
  ASSERT_GT(beyond, 0u);
  ToolRun r = Tool({"info", "--json", In("deep")});
  // std::filesystem cannot remove what lies beyond PATH_MAX; rm goes down by descriptors.
  std::system(("rm -rf '" + In("deep") + "'").c_str());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Lines(r.out).size(), readable) << r.err;
  std::vector<std::string> err = Lines(r.err);
  ASSERT_FALSE(err.empty());
  for (const std::string& line : err)
    EXPECT_TRUE(line.ends_with(": File name too long")) << line.substr(line.size() - 80);
}

}  // namespace
