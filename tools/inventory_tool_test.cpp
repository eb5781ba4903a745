// mediaprobe lists and mediaprobe dialogs, run as a user would, on a fake machine of the
// test's own (the tool inherits its MEDIAPROBE_* roots) and the machine's real encoders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "backends/devices/fake_machine.h"
#include "tests/support/test_support.h"

namespace {

using mp::testing::ToolRun;

// Runs the tool with args, its output and errors captured.
ToolRun Tool(const std::vector<std::string>& args) {
  return mp::testing::RunProgram(MP_TOOL, args);
}

using mp::testing::Lines;

// Compares whole lines, so callers must include the two spaces that indent an entry under its
// list's heading.
bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The fake machine has to exist before the tool is started, as the child process takes over the
// environment of this one. The text form is checked first, then the JSON form, then a wrong call.
TEST(InventoryTool, ListsPrintsTheSevenListsUnderTheirNames) {
  mp::devices::testing::FakeMachine machine;
  machine.AddVideoNode(0, "USB Camera");
  machine.AddSoundCard(0, "PCH", "HDA Intel PCH");
  machine.AddPcm(0, 0, "ALC3232 Analog", true, true);
  ToolRun r = Tool({"lists"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  auto lines = Lines(r.out);
  // Entries are indented, so each non-empty line that does not begin with a space counts as a
  // heading. Comparing the whole vector checks the order too, and fails on a heading too many.
  std::vector<std::string> heads;
  for (const auto& l : lines)
    if (!l.empty() && l[0] != ' ') heads.push_back(l);
  EXPECT_EQ(heads, (std::vector<std::string>{
                       "List_AudioCodecs:", "List_VideoCodecs:", "List_DirectShowFilters:",
                       "List_VideoCaptureDevices:", "List_AudioCaptureDevices:",
                       "List_AudioOutputDevices:", "List_TVTuners:"}));
  EXPECT_EQ(lines.back(), "List_TVTuners:");  // no tuner, no entry
  EXPECT_TRUE(Has(lines, "  USB Camera"));
  EXPECT_TRUE(Has(lines, "  HDA Intel PCH, ALC3232 Analog"));
  EXPECT_TRUE(Has(lines, "  MPEG-4 part 2"));
  EXPECT_TRUE(Has(lines, "  File Source"));

  r = Tool({"lists", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  lines = Lines(r.out);
  // The JSON form is a single object on one line.
  ASSERT_EQ(lines.size(), 1u);
  const std::string& j = lines[0];
  // rfind from position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(j.rfind("{\"schema\":1,\"List_AudioCodecs\":[{\"FriendlyName\":", 0), 0u) << j;
  // The brackets are part of the text searched for, so the camera must be the only entry of its
  // list.
  EXPECT_NE(j.find("\"List_VideoCaptureDevices\":[{\"FriendlyName\":\"USB Camera\",\"CLSID\":"
                   "\"{8952BA30-D8B5-44AF-8048-14DD53FCD0BE}\",\"FccHandler\":\"\"}]"),
            std::string::npos);
  EXPECT_NE(j.find("{\"FriendlyName\":\"MPEG-4 part 2\",\"CLSID\":\"{"), std::string::npos);
  EXPECT_NE(j.find("\"FccHandler\":\"FMP4\""), std::string::npos);
  // An empty list keeps its key, and the closing brace shows that it comes last.
  EXPECT_NE(j.find("\"List_TVTuners\":[]}"), std::string::npos);

  // A surplus argument is a usage error: status 2, with nothing on standard output.
  r = Tool({"lists", "extra"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
}

// The codec is asked for in another letter case than lists prints it, so this also checks that
// names match regardless of case.
TEST(InventoryTool, DialogsTellWhichDialogsAndTheConfigurationOptions) {
  ToolRun r = Tool({"dialogs", "video", "mpeg-4 PART 2"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto lines = Lines(r.out);
  ASSERT_GT(lines.size(), 9u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 6),
            (std::vector<std::string>{"ppDefault\tyes", "ppVFWCapDisplay\tno", "ppVFWCapFormat\tno",
                                      "ppVFWCapSource\tno", "ppVFWCompConfig\tyes",
                                      "ppVFWCompAbout\tyes"}));
  EXPECT_EQ(lines[7], "Options of mpeg4:");
  EXPECT_EQ(lines[8], "Name\tType\tCurrent\tDefault\tRange\tHelp");
  bool found = false;
  // Only the first four tab-separated fields are compared; the range and the help text after them
  // may change without failing the test.
  for (const auto& l : lines)
    found |= l.rfind("data_partitioning\tboolean\tfalse\tfalse\t", 0) == 0;
  EXPECT_TRUE(found) << r.out;

  r = Tool({"dialogs", "audio", "PCM signed 16-bit little-endian"});
  ASSERT_EQ(r.status, 0) << r.err;
  lines = Lines(r.out);
  // Just the six dialog lines: for a codec without options the heading and the table are left out
  // altogether.
  ASSERT_EQ(lines.size(), 6u) << r.out;  // no options to show
  EXPECT_EQ(lines[5], "ppVFWCompAbout\tyes");

  r = Tool({"dialogs", "filter", "File Source"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Lines(r.out)[0], "ppDefault\tno");
}

// The name is a real video codec, so asking for it as audio shows that the lookup keeps to the
// kind given. A well-formed question without an answer ends with 1, a malformed call with 2.
TEST(InventoryTool, DialogsOfANameNobodyBearsOrAWrongKind) {
  ToolRun r = Tool({"dialogs", "audio", "MPEG-4 part 2"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "mediaprobe: no audio codec named \"MPEG-4 part 2\"\n");
  // In turn: no kind, no name, an unknown kind, and one argument too many.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"dialogs"},
                                             {"dialogs", "video"},
                                             {"dialogs", "sound", "x"},
                                             {"dialogs", "video", "a", "b"}}) {
    r = Tool(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    // Only the hint is searched for, so the message before it may differ from case to case.
    EXPECT_NE(r.err.find("Try 'mediaprobe dialogs --help'"), std::string::npos);
  }
}

}  // namespace
