// Runs the built mediaprobe as a user or a script would.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>

#include "tests/support/test_support.h"
#include "tools/display.h"

namespace {

namespace fs = std::filesystem;

using mp::testing::ToolRun;

// Makes one shell word of s. Between single quotes the shell takes each byte as it is, except the
// quote itself, so that one closes the string, adds an escaped quote and opens it again: a'b
// becomes 'a'\''b'.
std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

ToolRun ToolProgram(const std::string& program, const std::vector<std::string>& args) {
  return mp::testing::RunProgram(program, args);
}

ToolRun Tool(const std::vector<std::string>& args) {
  return ToolProgram(MP_TOOL, args);
}

using mp::testing::Media;

using mp::testing::Lines;

// A usage error is the problem and one line that points to the usage, not the whole text.
TEST(Tool, UsageErrorsExitTwoWithTheProblemAndWhereTheUsageIs) {
  struct Case {
    std::vector<std::string> args;
    std::string problem, help;
  };
  // The first three cases fail before a command is known, help's own bad argument among them, so
  // the hint is the general --help; the others fail inside a command and the hint names it. The
  // header case holds a line break that would add a second header line, and the error leaves the
  // value out.
  for (const Case& c :
       {Case{{}, "no command", "--help"},
        Case{{"frobnicate"}, "unknown command frobnicate", "--help"},
        Case{{"help", "frobnicate"}, "unknown command frobnicate", "--help"},
        Case{{"info"}, "info needs at least one FILE or --files-from", "info --help"},
        Case{{"info", "--jsn", "x"}, "unknown option --jsn", "info --help"},
        Case{{"info", "--header", "X-A: b\r\nHost: elsewhere", "x"},
             "--header takes 'Name: value'",
             "info --help"},
        Case{{"playable", "a", "b"}, "playable takes one FILE", "playable --help"}}) {
    ToolRun r = Tool(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "mediaprobe: " + c.problem + "\nTry 'mediaprobe " + c.help +
                         "' for more information.\n");
  }
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"}, {"help"}}) {
    ToolRun help = Tool(args);
    EXPECT_EQ(help.status, 0);
    // With position 0, rfind can match only at the start, so this checks a prefix and nothing
    // further on.
    EXPECT_EQ(help.out.rfind("usage: mediaprobe ", 0), 0u);
    EXPECT_EQ(help.err, "");
  }
  EXPECT_EQ(Tool({"help", "dvd"}).out, Tool({"dvd", "--help"}).out);
  for (const char* flag : {"--version", "-V"}) {
    ToolRun version = Tool({flag});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("mediaprobe ", 0), 0u);
    EXPECT_EQ(Lines(version.out).size(), 1u);
  }
}

// Every command answers --help with its own usage on standard output; after "--" it is a name.
TEST(Tool, EveryCommandTakesHelp) {
  for (const char* command : {"info", "playable", "graph", "dvd", "lists", "dialogs"}) {
    ToolRun r = Tool({command, "--help"});
    EXPECT_EQ(r.status, 0) << command;
    EXPECT_EQ(r.out.rfind(std::string("usage: mediaprobe ") + command + " ", 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
  }
  // The program's own search for --help stops at "--", so info gets both arguments and takes the
  // second as a file name; status 1 means a failed file, where a usage error would give 2.
  ToolRun r = Tool({"info", "--", "--help"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("--help: No such file or directory"), std::string::npos) << r.err;
}

// A name that holds escape codes reaches the terminal as escapes, as ls --escape writes it.
TEST(Tool, NamesOnStandardErrorAreEscaped) {
  struct Case {
    std::string text, shown;
  };
  // A control byte becomes its C escape (\a, \n, \t) or three octal digits: 0x1B is \033. A
  // backslash is doubled, so a name that really holds the text \033 stays distinct. UTF-8 letters
  // pass, but C2 9B, the single-character form of ESC [, and a lone Latin-1 E9 do not. The literal
  // is split before 2J because the hex escape would swallow the 2, and the NUL case needs its
  // length given.
  for (const Case& c : {Case{"plain \xC3\xA9t\xC3\xA9.mp4", "plain \xC3\xA9t\xC3\xA9.mp4"},
                        Case{"\x1B]0;owned\x07\n\t.mp4", "\\033]0;owned\\a\\n\\t.mp4"},
                        Case{"back\\slash\x7F", "back\\\\slash\\177"},
                        Case{"c1 \xC2\x9B"
                             "2J latin1 \xE9",
                             "c1 \\302\\2332J latin1 \\351"},
                        Case{std::string("nul\0", 4), "nul\\000"}}) {
    EXPECT_EQ(mp::tool::Displayed(c.text), c.shown);
  }
  const std::string evil = "/nonexistent/\x1B[2J\x1B]0;owned\x07.mp4";
  for (const std::vector<std::string>& args : {std::vector<std::string>{"info", evil},
                                               {"info", "--json", evil, evil},
                                               {"playable", evil},
                                               {"graph", evil},
                                               {"dvd", evil},
                                               {"info", "--files-from", evil},
                                               {"info", "--bogus\x1B[2J"}}) {
    ToolRun r = Tool(args);
    EXPECT_EQ(r.err.find('\x1B'), std::string::npos) << args[0] << ": " << r.err;
    EXPECT_EQ(r.err.find('\x07'), std::string::npos) << args[0] << ": " << r.err;
    // The two checks above would also pass if the message left the name out or never came; this
    // one needs it shown.
    EXPECT_NE(r.err.find("\\033["), std::string::npos) << args[0] << ": " << r.err;
  }
}

TEST(Tool, MissingFilesAndFoldersAreErrorsOnStandardError) {
  ToolRun r = Tool({"info", "/nonexistent/clip.avi"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("/nonexistent/clip.avi"), std::string::npos);

  // With --json the failure is also a record on standard output, so a script still finds an object
  // for this file, where the text form leaves standard output empty.
  r = Tool({"info", "--json", "/nonexistent/clip.avi"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("\"ok\":false"), std::string::npos);
  EXPECT_NE(r.out.find("\"schema\":2"), std::string::npos);

  r = Tool({"playable", "/nonexistent/clip.avi"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "QX_FP_UNKNOWN_ERROR\t11\tUnknown error.\n");
}

TEST(Tool, InfoPrintsTheReportOfEachFile) {
  ToolRun r = Tool({"info", Media("pcm16_stereo_44100.wav")});
  ASSERT_EQ(r.status, 0) << r.err;
  auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 20u) << r.out;
  EXPECT_EQ(lines[0], "This file is playable");
  EXPECT_EQ(lines[2], "Video");
  EXPECT_EQ(lines[12], "Audio #1");
  EXPECT_EQ(lines[13], "Codec: Microsoft PCM Format");
  // 44100 samples x 2 channels x 16 bits = 1411200 bits per second.
  EXPECT_EQ(lines[16], "Bitrate: 1411200");
  EXPECT_EQ(lines[17], "Channels: 2");
  EXPECT_EQ(lines[18], "Sample rate: 44100");
  EXPECT_EQ(lines[19], "BPS: 16");
  EXPECT_EQ(r.err, "");
}

TEST(Tool, SeveralFilesAreHeadedAndSeparatedAndAMissingOneFailsTheRun) {
  std::string a = Media("mp4_h264_aac.mp4"), b = Media("pcm16_stereo_44100.wav");
  // The missing file stands in the middle, so the report of b shows that the run goes on after a
  // failure while the status still keeps it.
  ToolRun r = Tool({"info", a, "/nonexistent.mkv", b});
  EXPECT_EQ(r.status, 1);
  auto lines = Lines(r.out);
  ASSERT_GT(lines.size(), 4u);
  EXPECT_EQ(lines[0], "File: " + a);
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "This file is playable");
  auto second = std::find(lines.begin(), lines.end(), "File: " + b);
  ASSERT_NE(second, lines.end());
  EXPECT_EQ(*(second - 1), "") << "an empty line separates reports";

  r = Tool({"info", "--json", a, b});
  EXPECT_EQ(r.status, 0) << r.err;
  lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("\"FileFormat\":\"MPEG 4\""), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("\"code\":\"QX_FP_OK\""), std::string::npos);
  EXPECT_NE(lines[1].find("\"SampleRate\":\"44100\""), std::string::npos) << lines[1];
}

// A file that the system will not let us read says so, as ls would; playable says it too.
TEST(Tool, AnUnreadableFileGivesTheSystemsReason) {
  for (const char* command : {"info", "playable"}) {
    auto r = mp::testing::RunWithoutOverride(MP_TOOL, {command, Media("noperm.avi")});
    // Root can read a file whatever its mode, so unless that right can be dropped the run would
    // prove nothing about permissions.
    if (!r) GTEST_SKIP() << "cannot give up the right to read every file here";
    EXPECT_EQ(r->status, 1) << command;
    EXPECT_NE(r->err.find("noperm.avi: Permission denied"), std::string::npos) << r->err;
  }
}

// The text report writes numbers with the decimal separator of the user's numeric locale, as
// the demo does; JSON always writes JSON numbers.
TEST(Tool, TheReportFollowsTheNumericLocale) {
  fs::path locales = fs::temp_directory_path() / ("mplocale-" + std::to_string(::getpid()));
  fs::create_directories(locales);
  std::string make = "localedef -i de_DE -f UTF-8 " +
                     ShellQuote((locales / "de_DE.UTF-8").string()) + " >/dev/null 2>&1";
  // localedef can exit with a non-zero status for mere warnings and still write the locale, so the
  // test is skipped only when the status is bad and the directory is absent as well.
  if (std::system(make.c_str()) != 0 && !fs::exists(locales / "de_DE.UTF-8")) {
    fs::remove_all(locales);
    GTEST_SKIP() << "cannot make a German locale here (localedef)";
  }
  ::setenv("LOCPATH", locales.c_str(), 1);
  ::setenv("LC_ALL", "de_DE.UTF-8", 1);
  // 30000/1001 frames per second.
  ToolRun text = Tool({"info", Media("ntsc_rate.mp4")});
  // The tool inherits this process's environment, so both runs have to come before the variables
  // are unset. They are unset straight after, or later tests in this process would run in German.
  ToolRun json = Tool({"info", "--json", Media("ntsc_rate.mp4")});
  ::unsetenv("LC_ALL");
  ::unsetenv("LOCPATH");
  fs::remove_all(locales);
  // 30000 / 1001 is 29.97002997003 to 13 digits, written here with a comma; in JSON a comma would
  // end the number after 29.
  EXPECT_NE(text.out.find("Frame rate: 29,97002997003\n"), std::string::npos) << text.out;
  EXPECT_NE(json.out.find("\"FrameRate\":29.97"), std::string::npos) << json.out;
}

// Names are bytes: a name in Latin-1 is read like any other, and a FIFO is refused at once.
TEST(Tool, OddNamesAndFifos) {
  fs::path dir = fs::temp_directory_path() / ("mptool-names-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string latin1 = (dir / "caf\xE9.wav").string();
  fs::copy_file(Media("pcm16_stereo_44100.wav"), latin1);
  ToolRun r = Tool({"info", latin1});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Lines(r.out).at(0), "This file is playable");
  r = Tool({"playable", latin1});
  EXPECT_EQ(r.out, "QX_FP_OK\t0\tSuccess\n");

  std::string fifo = (dir / "fifo").string();
  // Opening a FIFO for reading normally waits for a writer, and none comes here: a tool that
  // opened it like a file would hang instead of failing.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  r = Tool({"playable", fifo});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
  fs::remove_all(dir);
}

// A Matroska file of n tags (SimpleTag elements: all in one Tag, or each in a Tag of its own)
// and one second of 8 kHz PCM, byte by byte; the tags before the cluster, or after it where a
// seek head points, as muxers write them.
std::string MatroskaWithTags(int n, bool apart, bool atEnd) {
  // Writes an EBML size in the fewest bytes: the position of the first set bit gives the length,
  // and 7 bits per byte are left for the value. A value of all ones is reserved for an unknown
  // size, so it takes the next length: 126 is FE, but 127 is 40 7F.
  auto size = [](uint64_t v) {
    std::string s;
    int length = 1;
    while (length < 8 && v >= (uint64_t{1} << (7 * length)) - 1) ++length;
    for (int i = length - 1; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    s[0] = static_cast<char>(s[0] | (0x80 >> (length - 1)));
    return s;
  };
  auto el = [&](const std::string& id, const std::string& data) {
    return id + size(data.size()) + data;
  };
  auto u8 = [&](const std::string& id, int v) { return el(id, std::string(1, char(v))); };
  std::string ebml =
      el("\x1a\x45\xdf\xa3", u8("\x42\x86", 1) + u8("\x42\xf7", 1) + u8("\x42\xf2", 4) +
                                 u8("\x42\xf3", 8) + el("\x42\x82", "matroska") +
                                 u8("\x42\x87", 4) + u8("\x42\x85", 2));
  std::string info = el("\x15\x49\xa9\x66", el("\x2a\xd7\xb1", std::string("\x0f\x42\x40", 3)));
  // The sample rate is a big-endian 8-byte float, 40 BF 40 and zeros for 8000.0. The length is
  // passed because the literal would otherwise end at its first NUL.
  std::string audio = el("\xb5", std::string("\x40\xbf\x40\x00\x00\x00\x00\x00", 8)) +
                      u8("\x9f", 1) + el("\x62\x64", std::string(1, '\x10'));
  std::string track = el("\xae", u8("\xd7", 1) + u8("\x73\xc5", 1) + u8("\x83", 2) +
                                     el("\x86", "A_PCM/INT/LIT") + el("\xe1", audio));
  std::string tag, tags;
  for (int i = 0; i < n; ++i) {
    tag += el("\x67\xc8", el("\x45\xa3", "T" + std::to_string(i)) + el("\x44\x87", "v"));
    // Apart, each SimpleTag is closed into its own Tag; otherwise they gather in tag until the
    // last round closes a single one. The empty Targets element makes the tags apply to the whole
    // file.
    if (apart || i == n - 1) {
      tags += el("\x73\x73", el("\x63\xc0", "") + tag);
      tag.clear();
    }
  }
  tags = el("\x12\x54\xc3\x67", tags);
  // Track 1, timestamp 0 and the key frame flag, then one second of silence: 8000 samples of 2
  // bytes are 16000.
  std::string block = el("\xa3", std::string("\x81\x00\x00\x80", 4) + std::string(16000, '\0'));
  std::string cluster = el("\x1f\x43\xb6\x75", u8("\xe7", 0) + block);
  std::string head = info + el("\x16\x54\xae\x6b", track);
  std::string segment = head + tags + cluster;
  if (atEnd) {
    // The position always takes 8 bytes, so the seek head has the same size whatever it points to.
    // That lets it be measured with 0 below, before the real position is known.
    auto seekHead = [&](uint64_t at) {
      std::string position;
      for (int i = 7; i >= 0; --i) position += static_cast<char>((at >> (8 * i)) & 0xFF);
      return el("\x11\x4d\x9b\x74",
                el("\x4d\xbb", el("\x53\xab", "\x12\x54\xc3\x67") + el("\x53\xac", position)));
    };
    // Seek positions count from the start of the segment's data, so the tags begin right after
    // these three parts.
    size_t before = seekHead(0).size() + head.size() + cluster.size();
    segment = seekHead(before) + head + cluster + tags;
  }
  // The size 01 followed by seven FF bytes means unknown: the segment runs to the end of the file
  // and needs no computed length.
  return ebml + std::string("\x18\x53\x80\x67\x01\xff\xff\xff\xff\xff\xff\xff", 12) + segment;
}

// Tags by the hundred thousand would keep FFmpeg's Matroska reader busy for minutes: past its
// bound of tags, a file is a clear error at once; up to it, a file is read with its tags.
TEST(Tool, AMatroskaFileWithMoreTagsThanTheBoundIsAClearError) {
  fs::path dir = fs::temp_directory_path() / ("mptool-tags-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // 4096 is the largest count accepted and 4097 the first refused. The two 4097 cases, all in one
  // Tag and each in its own, show that SimpleTags are counted and not Tags; the accepted case has
  // its tags behind the cluster.
  for (const auto& [n, apart, atEnd, read] :
       std::vector<std::tuple<int, bool, bool, bool>>{{4096, false, true, true},
                                                      {4097, false, false, false},
                                                      {4097, true, true, false},
                                                      {100000, false, false, false}}) {
    std::string file = (dir / ("tags" + std::to_string(n) + (apart ? "-apart" : "") +
                               (atEnd ? "-at-end" : "") + ".mkv"))
                           .string();
    std::ofstream(file, std::ios::binary) << MatroskaWithTags(n, apart, atEnd);
    ToolRun r = Tool({"info", "--json", file});
    EXPECT_EQ(r.status, read ? 0 : 1) << n;
    if (read) {
      // Names start at T0, so T4095 is the last of 4096; the tool reports the name in lower case.
      EXPECT_NE(r.out.find("\"t4095\":\"v\""), std::string::npos) << n;
    } else {
      EXPECT_EQ(r.err, "mediaprobe: " + file + ": cannot be read as media: more than 4096 tags\n");
    }
  }
  fs::remove_all(dir);
}

// Output that cannot be written (a full disk) is a failure, said on standard error, for every
// command as for a batch.
TEST(Tool, OutputToAFullDiskFails) {
  // /dev/full can be opened, but writing to it fails with ENOSPC, as on a full disk.
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
  const std::string file = Media("mp4_h264_aac.mp4");
  const std::string err =
      (fs::temp_directory_path() / ("mptool-full-" + std::to_string(::getpid()))).string();
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"info", file},
                                             {"info", "--json", file},
                                             {"info", "--full", file},
                                             {"info", file, file},
                                             {"playable", file},
                                             {"graph", file},
                                             {"graph", "--json", file},
                                             {"lists"},
                                             {"lists", "--json"},
                                             {"--version"}}) {
    std::string command = ShellQuote(MP_TOOL);
    for (const auto& a : args) command += " " + ShellQuote(a);
    int status = std::system((command + " >/dev/full 2>" + ShellQuote(err)).c_str());
    ASSERT_TRUE(WIFEXITED(status)) << command;
    // These commands would end with 0 if their output could be written; Flushed turns that 0 into
    // 1.
    EXPECT_EQ(WEXITSTATUS(status), 1) << command;
    EXPECT_EQ(mp::testing::Slurp(err), "mediaprobe: cannot write the output\n") << command;
  }
  // A closed standard output too: the batch's report never goes to a descriptor that the tool
  // opened for something else.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"info", file}, {"info", "--json", "-j", "2", file, file}}) {
    std::string command = ShellQuote(MP_TOOL);
    for (const auto& a : args) command += " " + ShellQuote(a);
    // The shell's >&- starts the tool with descriptor 1 closed. The program fills the gap with
    // /dev/null opened for reading, so writes to it fail and end in the same message as a full
    // disk.
    int status = std::system((command + " >&- 2>" + ShellQuote(err)).c_str());
    ASSERT_TRUE(WIFEXITED(status)) << command;
    EXPECT_EQ(WEXITSTATUS(status), 1) << command;
    EXPECT_EQ(mp::testing::Slurp(err), "mediaprobe: cannot write the output\n") << command;
  }
  fs::remove(err);
}

TEST(Tool, PlayableGivesNameValueAndMessage) {
  ToolRun r = Tool({"playable", Media("mp4_h264_aac.mp4")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "QX_FP_OK\t0\tSuccess\n");
  r = Tool({"playable", Media("random.avi")});
  EXPECT_EQ(r.status, 1);
  // Which code the content gives is left open: the line has to start with some QX_FP_ name, and
  // status 1 rules out success.
  EXPECT_NE(r.out.rfind("QX_FP_", 0), std::string::npos);
}

}  // namespace
