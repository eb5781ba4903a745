// The details record on files made by tests/media/make_details_media.sh, through the real back
// end, checked against what ffmpeg was told and against ffprobe's reading of the same file.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "backends/builtin.h"
#include "platform/com/com.h"
#include "tests/support/test_support.h"
#include "videoinfom/info_record.h"
#include "videoinfom/iso639.h"
#include "videoinfom/json.h"
#include "videoinfom/videoinfom.h"

namespace {

using mp::testing::Media;
using mp::testing::RunProgram;

// ffprobe's value of one entry ("stream=profile") of a stream ("v:0"), as it prints it.
std::string Ffprobe(const std::string& file, const std::string& stream, const std::string& entry) {
  mp::testing::ToolRun run =
      RunProgram("ffprobe", {"-v", "error", "-select_streams", stream, "-show_entries", entry,
                             "-of", "default=noprint_wrappers=1:nokey=1", file});
  if (run.status != 0) return "(ffprobe failed: " + run.err + ")";
  std::string out = std::move(run.out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  // A transport stream's streams are printed once more under their program.
  size_t half = out.size() / 2;
  if (out.size() % 2 == 1 && out[half] == '\n' && out.compare(0, half, out, half + 1) == 0)
    out.resize(half);
  return out;
}

class Details : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitialize(nullptr);
    mp::RegisterBuiltinClasses();
  }
  void TearDown() override { CoUninitialize(); }
  const TQXFileDetails& Read(const std::string& name) {
    vi_.SetFileName(Media("details/" + name));
    vi_.ReadInfo();
    return vi_.Details();
  }
  TQXVideoInfo vi_{nullptr};
};

TEST_F(Details, LanguagesTitlesAndFlagsOfEveryTrackChaptersAndTags) {
  const TQXFileDetails& d = Read("tracks.mkv");
  struct Want {
    const char* type;
    const char* codec;
    const char* language;
    const char* name;
    const char* title;
    bool def, forced, hearing, visual, commentary;
    const char* format;
  };
  const Want want[] = {
      {"video", "h264", "", "", "", false, false, false, false, false, ""},
      {"audio", "aac", "ger", "German", "Deutsch", true, false, false, false, false, ""},
      {"audio", "aac", "eng", "English", "Director's commentary", false, false, false, false, true,
       ""},
      {"audio", "aac", "fre", "French", "", false, false, false, true, false, ""},
      {"subtitle", "subrip", "eng", "English", "Signs", false, true, false, false, false, "SubRip"},
      {"subtitle", "ass", "deu", "German", "", false, false, false, false, false, "ASS"},
      {"subtitle", "subrip", "spa", "Spanish", "", false, false, true, false, false, "SubRip"},
  };
  ASSERT_EQ(d.Streams.size(), std::size(want));
  const std::string file = Media("details/tracks.mkv");
  for (size_t i = 0; i < std::size(want); ++i) {
    const TQXStreamDetails& s = d.Streams[i];
    const Want& w = want[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(s.Index, static_cast<int32_t>(i));
    EXPECT_EQ(s.Type, w.type);
    EXPECT_EQ(s.Codec, w.codec);
    EXPECT_EQ(s.Codec, Ffprobe(file, std::to_string(i), "stream=codec_name"));
    EXPECT_EQ(s.Language, w.language);
    EXPECT_EQ(s.LanguageName, w.name);
    EXPECT_EQ(s.Title, w.title);
    EXPECT_EQ(s.Default, w.def);
    EXPECT_EQ(s.Forced, w.forced);
    EXPECT_EQ(s.HearingImpaired, w.hearing);
    EXPECT_EQ(s.VisualImpaired, w.visual);
    EXPECT_EQ(s.Commentary, w.commentary);
    EXPECT_EQ(s.Format, w.format);
    // ffprobe reads the same flags from the same demuxer (and prints them in its own order).
    EXPECT_EQ(Ffprobe(file, std::to_string(i), "stream_disposition=default,comment,forced"),
              std::string(w.def ? "1" : "0") + "\n" + (w.commentary ? "1" : "0") + "\n" +
                  (w.forced ? "1" : "0"));
  }
  // Matroska counts channels without naming them: the layout is the usual one of the count.
  EXPECT_EQ(d.Streams[1].ChannelLayout, "stereo");
  EXPECT_EQ(d.Streams[1].Profile, "LC");
  EXPECT_EQ(d.Streams[1].Profile, Ffprobe(file, "a:0", "stream=profile"));
  EXPECT_EQ(d.Streams[1].SampleRate, 48000);
  EXPECT_EQ(d.Streams[1].Channels, 2);

  ASSERT_EQ(d.Chapters.size(), 2u);
  EXPECT_EQ(d.Chapters[0].StartMS, 0);
  EXPECT_EQ(d.Chapters[0].EndMS, 800);
  EXPECT_EQ(d.Chapters[0].Title, "Opening");
  EXPECT_EQ(d.Chapters[1].StartMS, 800);
  EXPECT_EQ(d.Chapters[1].EndMS, 2000);
  EXPECT_EQ(d.Chapters[1].Title, "Ending");
  // Matroska stores the tags in upper case; the keys are lower case.
  ASSERT_GE(d.Tags.size(), 2u);
  EXPECT_EQ(d.Tags[0], std::make_pair(std::string("title"), std::string("Details test")));
  EXPECT_EQ(d.Tags[1], std::make_pair(std::string("artist"), std::string("The kit's tests")));
}

// A chapter that stores no end (WAV cue points) ends where the next begins, the last at the end
// of the file; a time past what milliseconds in 64 bits hold is the largest they do, never a
// negative or wrapped one.
TEST_F(Details, ChaptersWithoutAnEndAndTimesPastTheRange) {
  struct Chapter {
    int64_t start, end;
    const char* title;
  };
  struct Case {
    const char* file;
    std::vector<Chapter> chapters;
  };
  for (const Case& c :
       {Case{"cue.wav", {{0, 500, "Intro"}, {500, 1500, "Middle"}, {1500, 2000, "Last"}}},
        Case{"far_chapter.nut", {{INT64_MAX, INT64_MAX, "Far"}}},
        Case{"cue_far.flac", {{0, 1000, ""}, {104573379102661857, 104573379102661857, ""}}}}) {
    const TQXFileDetails& d = Read(c.file);
    ASSERT_EQ(d.Chapters.size(), c.chapters.size()) << c.file;
    for (size_t i = 0; i < c.chapters.size(); ++i) {
      EXPECT_EQ(d.Chapters[i].StartMS, c.chapters[i].start) << c.file << " " << i;
      EXPECT_EQ(d.Chapters[i].EndMS, c.chapters[i].end) << c.file << " " << i;
      EXPECT_EQ(d.Chapters[i].Title, c.chapters[i].title) << c.file << " " << i;
    }
  }
}

// Ogg keeps the comments of Vorbis and Opus with their stream: a file without tags of its own
// has those of its only audio stream, as ffprobe shows them under the stream.
TEST_F(Details, TheTagsOfTheOnlyAudioStreamWhereTheContainerHasNone) {
  const TQXFileDetails& d = Read("comments.opus");
  auto tag = [&d](const std::string& key) {
    for (const auto& [k, v] : d.Tags)
      if (k == key) return v;
    return std::string("(none)");
  };
  EXPECT_EQ(tag("artist"), "A Singer");
  EXPECT_EQ(tag("album"), "First Songs");
  EXPECT_EQ(tag("genre"), "Folk");
  EXPECT_EQ(tag("date"), "2019");
  EXPECT_EQ(Ffprobe(Media("details/comments.opus"), "a:0", "stream_tags=ARTIST"), "A Singer");
  EXPECT_EQ(Ffprobe(Media("details/comments.opus"), "a:0", "format_tags"), "");
  // A container's own tags are its tags, whatever its streams hold.
  EXPECT_EQ(Read("tracks.mkv").Tags.front().first, "title");
}

TEST_F(Details, MovTextSubtitlesAnd51Ac3InAnMp4WithItsIndexAtTheEnd) {
  const TQXFileDetails& d = Read("movtext_ac3.mp4");
  const std::string file = Media("details/movtext_ac3.mp4");
  ASSERT_EQ(d.Streams.size(), 3u);
  const TQXStreamDetails& a = d.Streams[1];
  EXPECT_EQ(a.Codec, "ac3");
  EXPECT_EQ(a.ChannelLayout, "5.1(side)");
  EXPECT_EQ(a.ChannelLayout, Ffprobe(file, "a:0", "stream=channel_layout"));
  EXPECT_EQ(a.Channels, 6);
  EXPECT_EQ(a.LanguageName, "English");
  const TQXStreamDetails& s = d.Streams[2];
  EXPECT_EQ(s.Type, "subtitle");
  EXPECT_EQ(s.Format, "mov_text");
  EXPECT_EQ(s.Language, "jpn");
  EXPECT_EQ(s.LanguageName, "Japanese");
  const TQXStreamDetails& v = d.Streams[0];
  EXPECT_EQ(v.Profile, Ffprobe(file, "v:0", "stream=profile"));
  EXPECT_EQ(v.FrameRateExact, "25/1");
  EXPECT_EQ(v.FrameRateMode, "CFR");
  EXPECT_EQ(v.ScanType, "Progressive");
  // Matroska counts channels without naming them: the layout is the one the bitstream codes.
  const TQXFileDetails& m = Read("ac3_51.mka");
  ASSERT_EQ(m.Streams.size(), 1u);
  EXPECT_EQ(m.Streams[0].ChannelLayout, "5.1(side)");
  EXPECT_EQ(m.Streams[0].ChannelLayout,
            Ffprobe(Media("details/ac3_51.mka"), "a:0", "stream=channel_layout"));
}

// x265 puts the mastering display and the light level into SEI messages only: the first frame
// is where they are found.
TEST_F(Details, Hdr10FromTheFirstFramesOfHevc10Bit) {
  const TQXFileDetails& d = Read("hdr10.mkv");
  const std::string file = Media("details/hdr10.mkv");
  ASSERT_EQ(d.Streams.size(), 1u);
  const TQXStreamDetails& v = d.Streams[0];
  EXPECT_EQ(v.HDRFormat, "HDR10");
  EXPECT_EQ(v.BitDepth, 10);
  EXPECT_EQ(v.ChromaSubsampling, "4:2:0");
  EXPECT_EQ(v.Profile, "Main 10");
  EXPECT_EQ(v.Profile, Ffprobe(file, "v:0", "stream=profile"));
  EXPECT_EQ(v.ColorPrimaries, "bt2020");
  EXPECT_EQ(v.TransferCharacteristics, "smpte2084");
  EXPECT_EQ(v.TransferCharacteristics, Ffprobe(file, "v:0", "stream=color_transfer"));
  EXPECT_EQ(v.MatrixCoefficients, "bt2020nc");
  EXPECT_EQ(v.ColorRange, "tv");
  // master-display=...L(10000000,50) in units of 0.0001 cd/m², max-cll=1000,400.
  ASSERT_TRUE(v.MasteringDisplay);
  EXPECT_EQ(v.MasteringDisplay->Primaries, "Display P3");
  EXPECT_DOUBLE_EQ(v.MasteringDisplay->MaxLuminance, 1000);
  EXPECT_DOUBLE_EQ(v.MasteringDisplay->MinLuminance, 0.005);
  EXPECT_EQ(v.MaxCLL, 1000);
  EXPECT_EQ(v.MaxFALL, 400);
  EXPECT_EQ(v.FrameRateExact, "24000/1001");
}

TEST_F(Details, HlgIsToldByItsTransfer) {
  const TQXFileDetails& d = Read("hlg.mp4");
  ASSERT_EQ(d.Streams.size(), 1u);
  const TQXStreamDetails& v = d.Streams[0];
  EXPECT_EQ(v.HDRFormat, "HLG");
  EXPECT_EQ(v.TransferCharacteristics, "arib-std-b67");
  EXPECT_EQ(v.TransferCharacteristics,
            Ffprobe(Media("details/hlg.mp4"), "v:0", "stream=color_transfer"));
  EXPECT_EQ(v.BitDepth, 10);
  EXPECT_FALSE(v.MasteringDisplay);
  EXPECT_EQ(v.MaxCLL, 0);
}

TEST_F(Details, DolbyVisionFromItsConfigurationRecord) {
  const TQXFileDetails& d = Read("dovi.mp4");
  ASSERT_EQ(d.Streams.size(), 1u);
  EXPECT_EQ(d.Streams[0].HDRFormat, "Dolby Vision Profile 8.1");
  EXPECT_EQ(Ffprobe(Media("details/dovi.mp4"), "v:0",
                    "stream_side_data=dv_profile,dv_bl_signal_compatibility_id"),
            "8\n1");
  // Without the record the same stream is HDR10.
  EXPECT_EQ(Read("dovi_base.mp4").Streams[0].HDRFormat, "HDR10");
}

// ffprobe reports the display matrix's counter-clockwise angle (-90 here); the player turns
// the picture the other way, 90 degrees clockwise, and shows it upright at 240x320.
TEST_F(Details, RotationIsTheClockwiseTurnOfThePlayer) {
  const TQXFileDetails& d = Read("rotated.mp4");
  ASSERT_EQ(d.Streams.size(), 1u);
  const TQXStreamDetails& v = d.Streams[0];
  EXPECT_EQ(Ffprobe(Media("details/rotated.mp4"), "v:0", "stream_side_data=rotation"), "-90");
  EXPECT_EQ(v.Rotation, 90);
  EXPECT_EQ(v.Width, 320);
  EXPECT_EQ(v.Height, 240);
  EXPECT_EQ(v.DisplayWidth, 240);
  EXPECT_EQ(v.DisplayHeight, 320);
  // The component's record stays as it was.
  EXPECT_EQ(vi_.Video().Width, 320);
}

// A display size whose pixel aspect widens the picture past 32 bits gives the largest width
// they hold, never a wrapped (negative) one.
TEST_F(Details, ADisplayWidthPastTheRangeIsTheLargestOne) {
  const TQXFileDetails& d = Read("wide.mkv");
  ASSERT_EQ(d.Streams.size(), 1u);
  EXPECT_EQ(d.Streams[0].Width, 160);
  EXPECT_EQ(d.Streams[0].DisplayWidth, INT32_MAX);
  EXPECT_EQ(d.Streams[0].DisplayHeight, 120);
}

TEST_F(Details, InterlacedAnamorphicMpeg2InATransportStream) {
  const TQXFileDetails& d = Read("interlaced.ts");
  const std::string file = Media("details/interlaced.ts");
  ASSERT_EQ(d.Streams.size(), 2u);
  const TQXStreamDetails& v = d.Streams[0];
  EXPECT_EQ(v.ScanType, "Interlaced");
  EXPECT_EQ(v.FieldOrder, "TFF");
  EXPECT_EQ(Ffprobe(file, "v:0", "stream=field_order"), "tt");
  EXPECT_EQ(v.Profile, Ffprobe(file, "v:0", "stream=profile"));
  EXPECT_EQ(v.Level, "Main");
  EXPECT_EQ(v.DisplayWidth, 1024);  // 16:9 on 576 lines
  EXPECT_EQ(v.DisplayHeight, 576);
  EXPECT_EQ(Ffprobe(file, "v:0", "stream=display_aspect_ratio"), "16:9");
  EXPECT_EQ(d.Streams[1].Codec, "mp2");
}

// An MP4 track's sample table with more than one frame duration: variable. ffprobe sees the
// same from the rates: the average (125/12) is not the base rate (25).
TEST_F(Details, FramesOfSeveralDurationsAreAVariableRate) {
  const TQXFileDetails& d = Read("vfr.mp4");
  ASSERT_EQ(d.Streams.size(), 1u);
  EXPECT_EQ(d.Streams[0].FrameRateMode, "VFR");
  EXPECT_EQ(d.Streams[0].FrameRateExact, "125/12");
  const std::string file = Media("details/vfr.mp4");
  EXPECT_EQ(Ffprobe(file, "v:0", "stream=r_frame_rate,avg_frame_rate"), "25/1\n125/12");
}

// ffprobe shows the captions only once it decodes a frame, as its side data.
TEST_F(Details, ClosedCaptionsInTheUserDataOfMpeg2) {
  const TQXFileDetails& d = Read("cc.ts");
  ASSERT_EQ(d.Streams.size(), 1u);
  EXPECT_TRUE(d.Streams[0].ClosedCaptions);
  const std::string file = Media("details/cc.ts");
  const std::string out =
      RunProgram("ffprobe", {"-v", "error", "-read_intervals", "%+#2", "-show_frames",
                             "-show_entries", "frame_side_data=side_data_type", file})
          .out;
  EXPECT_NE(out.find("ATSC A53 Part 4 Closed Captions"), std::string::npos) << out;
  EXPECT_FALSE(Read("interlaced.ts").Streams[0].ClosedCaptions);
}

TEST_F(Details, AFileThatIsNotReadHasNoDetails) {
  Read("tracks.mkv");
  ASSERT_FALSE(vi_.Details().Streams.empty());
  Read("no such file.mkv");
  EXPECT_TRUE(vi_.Details().Streams.empty());
  EXPECT_TRUE(vi_.Details().Tags.empty());
}

TEST_F(Details, TheJsonRecordAddsItsKeysAfterTheComponentsOnes) {
  std::string path = Media("details/hdr10.mkv");
  mp::InfoResult r = mp::ProbeInfo(path, vi_);
  ASSERT_TRUE(r.read);
  std::string j = mp::InfoJson(path, r, vi_);
  EXPECT_EQ(j.rfind("{\"schema\":2,\"file\":", 0), 0u) << j;
  const std::string after =
      "\"AudioStreams\":[],\"Container\":\"matroska,webm\","
      "\"ContainerName\":\"Matroska / WebM\",\"Streams\":[{\"Index\":0,"
      "\"Type\":\"video\",\"Codec\":\"hevc\"";
  EXPECT_NE(j.find(after), std::string::npos) << j;
  EXPECT_NE(j.find("\"MasteringDisplay\":{\"Primaries\":\"Display P3\",\"MinLuminance\":0.005,"
                   "\"MaxLuminance\":1000}"),
            std::string::npos)
      << j;
  EXPECT_NE(j.find("\"Chapters\":[],\"Tags\":{\"encoder\":"), std::string::npos) << j;

  path = Media("details/hlg.mp4");
  r = mp::ProbeInfo(path, vi_);
  j = mp::InfoJson(path, r, vi_);
  EXPECT_NE(j.find("\"MasteringDisplay\":null,\"MaxCLL\":0,\"MaxFALL\":0"), std::string::npos) << j;
}

// A caller that never looks at the details (the plain report) does not have them read: the
// component's part of the record is the same, the details are empty.
TEST_F(Details, DetailsLeftUnreadAreEmptyAndChangeNothingElse) {
  for (const char* name : {"tracks.mkv", "hdr10.mkv", "interlaced.ts"}) {
    const std::string path = Media(std::string("details/") + name);
    TQXVideoInfo read(nullptr), unread(nullptr);
    unread.SetReadsDetails(false);
    const std::string full = mp::InfoJson(path, mp::ProbeInfo(path, read), read);
    const std::string bare = mp::InfoJson(path, mp::ProbeInfo(path, unread), unread);
    ASSERT_FALSE(read.Details().Streams.empty()) << name;
    EXPECT_TRUE(unread.Details().Streams.empty()) << name;
    EXPECT_TRUE(unread.Details().Tags.empty()) << name;
    const size_t cut = full.find(",\"Container\":");
    ASSERT_NE(cut, std::string::npos) << full;
    EXPECT_EQ(bare.substr(0, cut), full.substr(0, cut)) << name;
  }
}

TEST(LanguageNames, BothFormsOfTheCodeAndAnyCase) {
  struct Case {
    const char* code;
    const char* name;
  };
  for (const Case& c : {Case{"ger", "German"}, Case{"deu", "German"}, Case{"DEU", "German"},
                        Case{"de", "German"}, Case{"chi", "Chinese"}, Case{"zho", "Chinese"},
                        Case{"fre", "French"}, Case{"fra", "French"}, Case{"und", ""}, Case{"", ""},
                        Case{"xyz", ""}, Case{"germ", ""}, Case{"e", ""}}) {
    EXPECT_EQ(LanguageNameFromCode(c.code), c.name) << c.code;
  }
}

TEST(JsonNumbers, ShortestReadsBackAsTheSameValue) {
  JsonWriter j;
  j.Begin();
  j.Shortest("a", 0.005);
  j.Shortest("b", 1000);
  j.Shortest("c", 0.1 + 0.2);
  j.Null("d");
  j.End();
  EXPECT_EQ(j.Text(), "{\"a\":0.005,\"b\":1000,\"c\":0.30000000000000004,\"d\":null}");
}

}  // namespace
