/*
 * Checks the report text against exact strings. The number test runs a table of doubles through
 * FloatText. The line test fills a component through TQXVideoInfoWriter, with no media file,
 * builds the report, then adds two audio streams to the same component and builds it again.
 */
#include "demo/report.h"

#include <gtest/gtest.h>

#include "videoinfom/videoinfom.h"
#include "videoinfom/writer.h"

namespace {

TEST(FloatText, GeneralFormatWithFifteenDigits) {
  struct Case {
    double v;
    const char* text;
  };
  // 29.97002997002997 rounds to 29.9700299700300 at fifteen digits and then loses its trailing
  // zeros. 0.00001 and 0.000009 lie on either side of the lower switch to an exponent,
  // 999999999999999 and 1e15 on either side of the upper one.
  for (const Case& c :
       {Case{0, "0"}, Case{25, "25"}, Case{29.97002997002997, "29.97002997003"},
        Case{23.976023976023978, "23.976023976024"}, Case{-1.5, "-1.5"}, Case{800000, "800000"},
        Case{1411200, "1411200"}, Case{0.5, "0.5"}, Case{0.00001, "0.00001"},
        Case{0.000009, "9E-6"}, Case{999999999999999, "999999999999999"}, Case{1e15, "1E15"},
        Case{1.25e20, "1.25E20"}, Case{1.0 / 3, "0.333333333333333"},
        Case{4294967295.0, "4294967295"}}) {
    EXPECT_EQ(mp::FloatText(c.v), c.text) << c.v;
  }
  EXPECT_EQ(mp::FloatText(29.97, ','), "29,97");
}

TEST(FileInfoLines, VideoOnlyGivesTwelveLinesAndAudioBlocksFollow) {
  TQXVideoInfo vi(nullptr);
  auto& v = TQXVideoInfoWriter::Video(vi);
  v.Codec = "XviD";
  v.Width = 640;
  v.Height = -480;
  v.FrameRate = 25;
  v.Bitrate = 1.5;
  v.FramesCount = 250;
  auto lines = mp::FileInfoLines(vi, true);
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[0], "This file is playable");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "Video");
  EXPECT_EQ(lines[3], "Codec: XviD");
  EXPECT_EQ(lines[5], "Width: 640");
  EXPECT_EQ(lines[6], "Height: -480");
  EXPECT_EQ(lines[8], "Aspect Ratio: ");
  EXPECT_EQ(lines[9], "Frame rate: 25");
  EXPECT_EQ(lines[10], "Bitrate: 1.5");
  EXPECT_EQ(lines[11], "Frames count: 250");

  for (const char* codec : {"first", "second"}) {
    auto* a = new TQXAudioStreamInfo;
    a->Codec = codec;
    a->Bitrate = "1411200";
    TQXVideoInfoWriter::AudioStreams(vi).Add(a);
  }
  lines = mp::FileInfoLines(vi, false);
  // Two blocks of eight lines follow the first twelve, so the second begins at index 20 and ends
  // at 27.
  ASSERT_EQ(lines.size(), 12u + 16u);
  EXPECT_EQ(lines[0], "This file is not playable");
  EXPECT_EQ(lines[12], "Audio #1");
  EXPECT_EQ(lines[13], "Codec: first");
  EXPECT_EQ(lines[14], "Codec info: ");
  EXPECT_EQ(lines[16], "Bitrate: 1411200");
  EXPECT_EQ(lines[20], "Audio #2");
  EXPECT_EQ(lines[27], "BPS: ");
}

}  // namespace
