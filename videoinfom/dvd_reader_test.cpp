// ReadDVDInfo on the test discs and on byte-patched copies of them, through the real DVD back
// end: titles, times, languages and attributes, the four kinds of path, a second read, the
// failure rules, and what dvdauthor cannot write (parental table, volume set, region mask, long
// titles, damage).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "backends/builtin.h"
#include "backends/dvd/test_discs.h"
#include "demo/dvd_report.h"
#include "platform/com/com.h"
#include "platform/vcl/exceptions.h"
#include "videoinfom/videoinfom.h"

namespace {

using mp::dvd::testing::DiscCopy;
using mp::dvd::testing::DiscPath;

// Each test starts with COM up on its own thread, the built-in classes registered and a German
// locale, because ReadDVDVolume creates its graph builder through CoCreateInstance and the
// expected languages depend on LC_ALL.
class DvdReader : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes gtest skip the test body, but TearDown still runs.
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    mp::RegisterBuiltinClasses();
    // The player's defaults come from the locale; these tests want a known one.
    setenv("LC_ALL", "de_DE.UTF-8", 1);
  }
  void TearDown() override {
    // This removes the variable instead of restoring an earlier value, which also clears the
    // locale a test has set for itself.
    unsetenv("LC_ALL");
    CoUninitialize();
  }
  // A fresh component's reading of path.
  static std::unique_ptr<TQXVideoInfo> Read(const std::string& path) {
    // The title list and fields belong to the component, so a caller must keep the returned
    // pointer for as long as it holds a reference into DVDInfo().
    auto vi = std::make_unique<TQXVideoInfo>(nullptr);
    vi->SetFileName(path);
    // Nothing is returned and exceptions are swallowed inside, so a failed reading shows only in
    // the title count and in fields that kept their start values.
    vi->ReadDVDInfo();
    return vi;
  }
};

// These start values matter to the other tests: since only an S_OK answer is stored, a zero in a
// fresh component can stand for a query that gave nothing.
TEST_F(DvdReader, ANewComponentHoldsNothing) {
  TQXVideoInfo vi(nullptr);
  const TQXDVDInfo& d = *vi.DVDInfo();
  EXPECT_EQ(d.Titles.Count(), 0);
  EXPECT_EQ(d.NumberOfTitles, 0u);
  EXPECT_EQ(d.DiscID, 0u);
  EXPECT_EQ(d.DefaultMenuLanguage, 0u);
  EXPECT_FALSE(d.SubpictureEnabled);
  EXPECT_EQ(d.VMGAttributes.VideoAttributes.ulSourceResolutionX, 0u);
  EXPECT_THROW(d.Titles.Item(0), EListError);
}

// Titles are asked for as 1 to NumberOfTitles and appended in that order, so Item(k) is title k +
// 1.
TEST_F(DvdReader, ThreeTitlesInOrderWithTheirStreamsTimesAndChapters) {
  auto vi = Read(DiscPath("threetitles"));
  const TQXDVDInfo& d = *vi->DVDInfo();
  ASSERT_EQ(d.Titles.Count(), 3);
  // Valid indexes here are 0 to 2, so 3 is the first one out of range.
  EXPECT_THROW(d.Titles.Item(3), EListError);
  EXPECT_EQ(d.NumberOfTitles, 3u);
  EXPECT_EQ(d.NumberOfVolumes, 1u);
  EXPECT_EQ(d.Volume, 1u);
  EXPECT_EQ(d.DiscSide, DVD_SIDE_A);
  EXPECT_NE(d.DiscID, 0u);

  // The text fields are compared whole, blanks included, and comparing the vectors checks the
  // number and order of the streams as well as their wording.
  struct Expected {
    const char* entry;
    const char* video;
    std::vector<std::string> audio;
    std::vector<std::string> subpictures;
    uint32_t chapters;
  };
  const Expected expected[] = {
      {"Title 1  [0:0:3]",
       "MPEG2 720x576 16:9 ",
       {"AC3 - 2ch - German", "AC3 - 6ch - English"},
       {"French"},
       3},
      // dvdauthor marks MPEG audio with dynamic range control.
      {"Title 2  [0:0:2]", "MPEG2 720x576 4:3 ", {"MPEG1 DRC - 2ch - Italian"}, {}, 1},
      // dvdauthor writes the CIF picture as 352 x full height.
      {"Title 3  [0:0:4]", "MPEG2 352x576 4:3 ", {"LPCM - 2ch - Spanish"}, {}, 2},
  };
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    const TQX_DVD_TitleInfo& t = *d.Titles.Item(static_cast<uint32_t>(k));
    const DVD_TitleAttributes& a = t.TitleAttributes;
    EXPECT_EQ(mp::DvdTitleEntry(k + 1, t), expected[k].entry);
    EXPECT_EQ(mp::DvdVideoText(a.VideoAttributes), expected[k].video);
    std::vector<std::string> audio, subpictures;
    // The stream count bounds the loop, since the attribute array has a fixed size whatever the
    // title holds.
    for (ULONG s = 0; s < a.ulNumberOfAudioStreams; ++s)
      audio.push_back(mp::DvdAudioText(a.AudioAttributes[s]));
    for (ULONG s = 0; s < a.ulNumberOfSubpictureStreams; ++s)
      subpictures.push_back(mp::DvdSubpictureText(a.SubpictureAttributes[s]));
    EXPECT_EQ(audio, expected[k].audio);
    EXPECT_EQ(subpictures, expected[k].subpictures);
    EXPECT_EQ(t.ChaptersCount, expected[k].chapters);
    EXPECT_EQ(t.TimeCodeFlags, static_cast<uint32_t>(DVD_TC_FLAG_25fps));
    EXPECT_EQ(t.ParentalLevels, 0xFF00u);  // no parental table: every level
    // The rate reads 50 although the time code flag says 25 frames; the NTSC disc pairs 60 with 30
    // in the same way.
    EXPECT_EQ(a.VideoAttributes.ulFrameRate, 50u);
    EXPECT_TRUE(t.MenuAttributes.fCompatibleRegion[0]);
  }
  // Item(2) is title 3, the one with the Spanish LPCM track.
  const DVD_AudioAttributes& lpcm = d.Titles.Item(2)->TitleAttributes.AudioAttributes[0];
  EXPECT_EQ(lpcm.bQuantization, 16);
  EXPECT_EQ(lpcm.dwFrequency, 48000u);
  EXPECT_EQ(d.Titles.Item(0)->TitleAttributes.AudioAttributes[0].Language, 0x0407u);
  EXPECT_TRUE(d.Titles.Item(0)->TitleAttributes.VideoAttributes.fLetterboxPermitted);
  EXPECT_FALSE(d.Titles.Item(0)->TitleAttributes.VideoAttributes.fPanscanPermitted);

  // The player, from the German locale: German defaults, and the first title's German track.
  EXPECT_EQ(d.DefaultMenuLanguage, 0x0407u);
  EXPECT_EQ(d.DefaultAudioLanguage, 0x0407u);
  EXPECT_EQ(d.DefaultSubpictureLanguage, 0x0407u);
  EXPECT_EQ(d.CountryCode[0], 'D');
  EXPECT_EQ(d.CountryCode[1], 'E');
  EXPECT_EQ(d.ParentalLevel, 0xFFFFFFFFu);
  EXPECT_EQ(d.AudioStreamsAvailable, 2u);
  EXPECT_EQ(d.CurrentAudioStream, 0u);
  EXPECT_EQ(d.SubpictureStreamsAvailable, 1u);
  // The field is the inverse of the navigator's disabled flag. The stream count of 1 above comes
  // from the same answer, so false here is a real reply and not the start value.
  EXPECT_FALSE(d.SubpictureEnabled);
  // The two letters are packed with the first in the high byte: 0x64 and 0x65 give 0x6465.
  EXPECT_EQ(d.SPRMs[0], ('d' << 8) | 'e');
  EXPECT_EQ(d.SPRMs[20], 1);  // region 1
  // ReadVolume fills in the size before it asks, and the structure is copied only on S_OK, so a
  // matching size shows that the query was answered.
  EXPECT_EQ(d.DecoderCaps.dwSize, sizeof(DVD_DECODER_CAPS));
  EXPECT_NE(d.DecoderCaps.dwAudioCaps & DVD_AUDIO_CAPS_AC3, 0u);
}

TEST_F(DvdReader, TheEnglishLocalePicksTheEnglishTrack) {
  // The locale has to change before Read, which builds the player. The disc is the same as in the
  // German test, so the different track comes from the locale alone.
  setenv("LC_ALL", "en_GB.UTF-8", 1);
  auto vi = Read(DiscPath("threetitles"));
  EXPECT_EQ(vi->DVDInfo()->CurrentAudioStream, 1u);
  // 0x0409 is US English; the British identifier would be 0x0809, so the country in en_GB does not
  // show in this field.
  EXPECT_EQ(vi->DVDInfo()->DefaultAudioLanguage, 0x0409u);
}

TEST_F(DvdReader, EveryKindOfPathReadsTheSameDisc) {
  // The folder name has blanks and a two-byte UTF-8 letter, which tests the conversion to UTF-16
  // before the path is rendered.
  DiscCopy odd("threetitles", "a disc \xc3\xbc name");
  std::filesystem::rename(odd.Root() / "VIDEO_TS", odd.Root() / "video_ts");
  // The names are gathered before any file is renamed, because it is unspecified whether a running
  // directory iteration sees such changes.
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(odd.Root() / "video_ts"))
    files.push_back(e.path());
  for (const auto& f : files) {
    std::string lower = f.filename().string();
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::filesystem::rename(f, f.parent_path() / lower);
  }
  // The number is copied out before the temporary component is destroyed at the end of the
  // statement.
  const uint64_t id = Read(DiscPath("threetitles"))->DVDInfo()->DiscID;
  for (const std::string& path :
       {DiscPath("threetitles/VIDEO_TS/VIDEO_TS.IFO"),
        DiscPath("threetitles/VIDEO_TS/VTS_02_0.IFO"), DiscPath("threetitles/VIDEO_TS"),
        DiscPath("threetitles/VIDEO_TS/"), DiscPath("threetitles.iso"),
        (odd.Root() / "video_ts" / "video_ts.ifo").string(), odd.Root().string()}) {
    SCOPED_TRACE(path);
    auto vi = Read(path);
    ASSERT_EQ(vi->DVDInfo()->Titles.Count(), 3);
    EXPECT_EQ(vi->DVDInfo()->Titles.Item(2)->TotalTime.bSeconds, 4);
    EXPECT_EQ(vi->DVDInfo()->DiscID, id) << "the identifier is the same for every copy";
  }
  // A different disc must give a different identifier, otherwise a constant would pass the
  // comparisons above.
  EXPECT_NE(Read(DiscPath("ntsc"))->DVDInfo()->DiscID, id);
}

// ReadDVDVolume clears the titles first but overwrites the other fields only on S_OK, so one
// component read three times shows both behaviours.
TEST_F(DvdReader, ASecondReadReplacesTheTitlesAndAFailedQueryKeepsItsField) {
  TQXVideoInfo vi(nullptr);
  vi.SetFileName(DiscPath("threetitles"));
  vi.ReadDVDInfo();
  ASSERT_EQ(vi.DVDInfo()->Titles.Count(), 3);

  vi.SetFileName(DiscPath("ntsc"));
  vi.ReadDVDInfo();
  const TQXDVDInfo& d = *vi.DVDInfo();
  // Two titles and not five: the three from the first disc were cleared.
  ASSERT_EQ(d.Titles.Count(), 2);
  EXPECT_EQ(d.NumberOfTitles, 2u);
  const TQX_DVD_TitleInfo& first = *d.Titles.Item(0);
  EXPECT_EQ(mp::DvdTitleEntry(1, first), "Title 1  [0:0:3]");
  EXPECT_EQ(mp::DvdTitleEntry(2, *d.Titles.Item(1)), "Title 2  [0:0:2]");
  EXPECT_EQ(first.TimeCodeFlags, static_cast<uint32_t>(DVD_TC_FLAG_30fps));
  EXPECT_EQ(mp::DvdVideoText(first.TitleAttributes.VideoAttributes), "MPEG2 720x480 4:3 ");
  EXPECT_EQ(mp::DvdAudioText(first.TitleAttributes.AudioAttributes[0]), "LPCM - 2ch - Japanese");
  EXPECT_EQ(first.TitleAttributes.VideoAttributes.ulFrameRate, 60u);
  // This zero is an answer, since it replaced the 1 left by the first disc.
  EXPECT_EQ(d.SubpictureStreamsAvailable, 0u);

  // A path with no volume: the titles go, every other field keeps the last answer.
  const uint64_t id = d.DiscID;
  vi.SetFileName("/nonexistent/VIDEO_TS.IFO");
  vi.ReadDVDInfo();
  // NumberOfTitles is still 2 at this point and bounds the title loop, so an empty list depends on
  // the loop not being entered, which needs both the info and the control interface.
  EXPECT_EQ(d.Titles.Count(), 0);
  EXPECT_EQ(d.NumberOfTitles, 2u);
  EXPECT_EQ(d.DiscID, id);
  EXPECT_EQ(d.DefaultAudioLanguage, 0x0407u);
}

TEST_F(DvdReader, NoVolumeAndNoObjectSystemGiveNoTitlesAndRaiseNothing) {
  for (const std::string& path : {std::string("/nonexistent"), std::string(""),
                                  DiscPath("threetitles/VIDEO_TS/VTS_01_1.VOB")}) {
    auto vi = Read(path);
    EXPECT_EQ(vi->DVDInfo()->Titles.Count(), 0) << path;
    EXPECT_EQ(vi->DVDInfo()->NumberOfVolumes, 0u) << path;
  }
  TQXDVDInfo info;
  // True means only that no exception ended the sequence; the result of rendering the volume is
  // not checked, so a missing disc does not make it false.
  EXPECT_TRUE(ReadDVDVolume("/nonexistent", info));  // the sequence runs to its end
  // Both variables start with values the checks below reject, so the thread must really have set
  // them.
  int count = -1;
  bool result = true;
  // The fixture initialised COM for its own thread only. On this one the graph builder cannot be
  // created, and the resulting exception is caught and turned into false.
  std::thread([&] {
    TQXVideoInfo vi(nullptr);
    vi.SetFileName(DiscPath("threetitles"));
    EXPECT_NO_THROW(vi.ReadDVDInfo());
    count = vi.DVDInfo()->Titles.Count();
    TQXDVDInfo other;
    result = ReadDVDVolume(DiscPath("threetitles"), other);
  }).join();
  EXPECT_EQ(count, 0);
  EXPECT_FALSE(result);
}

// libdvdread would wait for ever on a FIFO in place of a title set's IFO file (and of its
// backup): the volume is refused before libdvdread opens anything.
TEST_F(DvdReader, AFifoInsideTheDiscFolderGivesNoTitlesAndReturns) {
  DiscCopy disc("threetitles");
  for (const char* f : {"VTS_02_0.IFO", "VTS_02_0.BUP"}) {
    // The regular file must go first, because mkfifo fails when the name already exists.
    disc.Remove(f);
    ASSERT_EQ(::mkfifo(disc.File(f).c_str(), 0644), 0);
  }
  auto vi = Read(disc.File("VIDEO_TS.IFO").string());
  EXPECT_EQ(vi->DVDInfo()->Titles.Count(), 0);
  EXPECT_EQ(vi->DVDInfo()->NumberOfVolumes, 0u);
}

TEST_F(DvdReader, PatchedManagerVolumeSetSideBRegionMaskAndLongTitles) {
  DiscCopy disc("threetitles");
  disc.Put16("VIDEO_TS.IFO", 0x26, 3);    // volumes in the set
  disc.Put16("VIDEO_TS.IFO", 0x28, 2);    // this volume
  disc.Put8("VIDEO_TS.IFO", 0x2A, 2);     // side B
  disc.Put8("VIDEO_TS.IFO", 0x23, 0xFE);  // plays in region 1 only
  // The last four arguments are hours, minutes, seconds and frames; title 1 becomes 1:05:03 and 12
  // frames, as checked below.
  disc.SetChainTime("VTS_01_0.IFO", 1, 5, 3, 12);
  disc.SetChainTime("VTS_02_0.IFO", 0, 45, 10, 0);
  disc.SetChainTime("VTS_03_0.IFO", 2, 1, 0, 24);
  auto vi = Read(disc.Root().string());
  const TQXDVDInfo& d = *vi->DVDInfo();
  EXPECT_EQ(d.NumberOfVolumes, 3u);
  EXPECT_EQ(d.Volume, 2u);
  EXPECT_EQ(d.DiscSide, DVD_SIDE_B);
  EXPECT_TRUE(d.VMGAttributes.fCompatibleRegion[0]);
  // In the mask 0xFE only bit 0 is clear, and a set bit bars its region, so index 0 (region 1) is
  // true and indexes 1 to 7 are false.
  for (int r = 1; r < 8; ++r) EXPECT_FALSE(d.VMGAttributes.fCompatibleRegion[r]) << r;
  ASSERT_EQ(d.Titles.Count(), 3);
  const DVD_HMSF_TIMECODE& t = d.Titles.Item(0)->TotalTime;
  EXPECT_EQ(t.bHours, 1);
  EXPECT_EQ(t.bMinutes, 5);
  EXPECT_EQ(t.bSeconds, 3);
  EXPECT_EQ(t.bFrames, 12);
  EXPECT_EQ(mp::DvdTitleEntry(1, *d.Titles.Item(0)), "Title 1  [1:5:3]");
  EXPECT_EQ(mp::DvdTitleEntry(2, *d.Titles.Item(1)), "Title 2  [0:45:10]");
  EXPECT_EQ(mp::DvdTitleEntry(3, *d.Titles.Item(2)), "Title 3  [2:1:0]");
}

TEST_F(DvdReader, APatchedParentalTableGivesEachTitleItsLevels) {
  DiscCopy disc("threetitles");
  // Title set 1 has id bit 0 at levels 4 to 8; set 2 has bit 1 at level 1 only; set 3 nothing.
  const uint16_t fields[4][8] = {
      {0, 0, 0, 0, 0, 0, 0, 0},
      {0, 0, 0, 1, 1, 1, 1, 1},
      {2, 0, 0, 0, 0, 0, 0, 0},
      {0, 0, 0, 0, 0, 0, 0, 0},
  };
  // The row is the title set and the column the level less one: the 2 in row 2, column 0 is id bit
  // 1 at level 1.
  disc.AddParentalTable(3, fields);
  // The titles' chains carry their parental ids: 1, 2 and none.
  auto chainMask = [&](const char* ifo, uint16_t mask) {
    // The file stores a sector number, so it is multiplied by 2048 to get a byte offset, widened
    // first so that the product cannot wrap. The mask lies 2 bytes into the first entry, after an
    // 8-byte header.
    uint64_t pgcit = uint64_t{disc.Get32(ifo, 0xCC)} * 2048;
    disc.Put16(ifo, pgcit + 8 + 2, mask);
  };
  chainMask("VTS_01_0.IFO", 1);
  chainMask("VTS_02_0.IFO", 2);
  auto vi = Read(disc.Root().string());
  const TQXDVDInfo& d = *vi->DVDInfo();
  ASSERT_EQ(d.Titles.Count(), 3);
  // Mask 1 meets bit 0 at levels 4 to 8, which gives 0x0800 up to 0x8000, together 0xF800.
  EXPECT_EQ(
      d.Titles.Item(0)->ParentalLevels,
      static_cast<uint32_t>(DVD_PARENTAL_LEVEL_4 | DVD_PARENTAL_LEVEL_5 | DVD_PARENTAL_LEVEL_6 |
                            DVD_PARENTAL_LEVEL_7 | DVD_PARENTAL_LEVEL_8));
  EXPECT_EQ(d.Titles.Item(1)->ParentalLevels, static_cast<uint32_t>(DVD_PARENTAL_LEVEL_1));
  // A title without a parental id gets every level, just as on a disc with no table.
  EXPECT_EQ(d.Titles.Item(2)->ParentalLevels, 0xFF00u);
}

TEST_F(DvdReader, DamagedIfoFilesGiveFewerTitlesOrNone) {
  // A negative title count means that only the upper bound of 3 is checked. The damage functions
  // capture nothing, so the lambdas convert to plain function pointers.
  struct Case {
    const char* name;
    void (*damage)(const DiscCopy&);
    int titles;
    bool volume;  // whether the volume itself is still read
  };
  const Case cases[] = {
      {"truncated manager",
       [](const DiscCopy& d) {
         d.Truncate("VIDEO_TS.IFO", 100);
         // The backup goes too, so that it cannot stand in for the damaged file.
         d.Remove("VIDEO_TS.BUP");
       },
       0, false},
      {"wrong identifier",
       [](const DiscCopy& d) {
         // Offset 11 is the last character of the 12-character identifier at the start of the
         // file.
         d.Put8("VIDEO_TS.IFO", 11, 'X');
         d.Put8("VIDEO_TS.BUP", 11, 'X');
       },
       0, false},
      {"title table past the end",
       [](const DiscCopy& d) { d.Put32("VIDEO_TS.IFO", 0xC4, 0x7FFFFFFF); }, 0, true},
      {"title count beyond the table",
       [](const DiscCopy& d) {
         d.Put16("VIDEO_TS.IFO", uint64_t{d.Get32("VIDEO_TS.IFO", 0xC4)} * 2048, 0xFFFF);
       },
       -1, true},
      {"title set number out of range",
       [](const DiscCopy& d) {
         uint64_t tt = uint64_t{d.Get32("VIDEO_TS.IFO", 0xC4)} * 2048;
         // The offset skips the 8-byte table header and title 1's 12-byte entry, then goes 6 bytes
         // into title 2's entry.
         d.Put8("VIDEO_TS.IFO", tt + 8 + 12 + 6, 9);  // title 2 in title set 9 of 3
       },
       3, true},
      {"chain number out of range",
       [](const DiscCopy& d) {
         uint64_t ptt = uint64_t{d.Get32("VTS_01_0.IFO", 0xC8)} * 2048;
         // The first unit's offset follows the 8-byte header and counts from the start of the
         // table, so the two are added; the unit opens with the chain number.
         uint64_t unit = ptt + d.Get32("VTS_01_0.IFO", ptt + 8);
         d.Put16("VTS_01_0.IFO", unit, 0x7FFF);
       },
       3, true},
      {"title set truncated",
       [](const DiscCopy& d) {
         d.Truncate("VTS_03_0.IFO", 300);
         d.Remove("VTS_03_0.BUP");
       },
       3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DiscCopy disc("threetitles");
    c.damage(disc);
    auto vi = Read(disc.Root().string());
    const TQXDVDInfo& d = *vi->DVDInfo();
    if (c.titles >= 0) {
      EXPECT_EQ(d.Titles.Count(), c.titles);
    } else {
      EXPECT_LE(d.Titles.Count(), 3);
    }
    // The component is fresh, so a volume count of 0 means the volume query was never answered
    // with S_OK.
    EXPECT_EQ(d.NumberOfVolumes != 0, c.volume);
  }
}

// ReadDVDVolume appends a title whatever its queries answer, so a damaged one keeps its index and
// the titles after it do not move up.
TEST_F(DvdReader, DamagedTitlesKeepTheirPlaceWithoutWhatCouldNotBeRead) {
  DiscCopy disc("threetitles");
  uint64_t tt = uint64_t{disc.Get32("VIDEO_TS.IFO", 0xC4)} * 2048;
  disc.Put8("VIDEO_TS.IFO", tt + 8 + 12 + 6, 9);  // title 2 names title set 9
  uint64_t ptt = uint64_t{disc.Get32("VTS_01_0.IFO", 0xC8)} * 2048;
  disc.Put16("VTS_01_0.IFO", ptt + disc.Get32("VTS_01_0.IFO", ptt + 8), 0x7FFF);
  auto vi = Read(disc.Root().string());
  const TQX_DVD_Titles& titles = vi->DVDInfo()->Titles;
  ASSERT_EQ(titles.Count(), 3);
  // Title 1: its chain is gone, its attributes are not; title 2: nothing but its chapters.
  EXPECT_EQ(titles.Item(0)->TotalTime.bSeconds, 0);
  // Attributes and total time come from separate queries, so losing the chain costs title 1 its
  // time but not its two audio streams.
  EXPECT_EQ(titles.Item(0)->TitleAttributes.ulNumberOfAudioStreams, 2u);
  EXPECT_EQ(titles.Item(1)->TitleAttributes.ulNumberOfAudioStreams, 0u);
  EXPECT_EQ(titles.Item(1)->ChaptersCount, 1u);
  EXPECT_EQ(titles.Item(2)->TotalTime.bSeconds, 4);
}

TEST_F(DvdReader, DestroyingTheComponentDestroysItsTitles) {
  auto vi = Read(DiscPath("threetitles"));
  ASSERT_EQ(vi->DVDInfo()->Titles.Count(), 3);
  // ReadDVDVolume releases each title into the list, which makes the list responsible for deleting
  // it; pointers taken from Item() dangle after this.
  vi.reset();  // the sanitizer build reports anything left behind
  SUCCEED();
}

}  // namespace
