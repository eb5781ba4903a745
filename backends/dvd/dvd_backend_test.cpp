// The DVD graph builder and navigator through the framework's interfaces, on the test discs:
// what a volume that is not there answers, the navigator's states, and the back end's own
// tables (language codes, the logger that takes libdvdread's messages).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backends/builtin.h"
#include "backends/dvd/languages.h"
#include "backends/dvd/test_discs.h"
#include "platform/com/com.h"
#include "platform/com/log.h"
#include "platform/com/objidl.h"
#include "platform/dshow/dshow.h"
#include "videoinfom/languages.h"

namespace {

using mp::dvd::testing::DiscPath;

// Gives each test its own COM initialisation and a fresh graph builder, so a volume rendered in
// one test cannot block a render in the next.
class DvdBackend : public ::testing::Test {
 protected:
  // The asserts are fatal: when one fails here, GoogleTest skips the test body, so the tests can
  // use builder_ without checking it.
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    mp::RegisterBuiltinClasses();
    ASSERT_EQ(CoCreateInstance(CLSID_DvdGraphBuilder, nullptr, CLSCTX_INPROC, IID_IDvdGraphBuilder,
                               reinterpret_cast<void**>(builder_.ReleaseAndGetAddressOf())),
              S_OK);
  }
  void TearDown() override {
    // The member would otherwise be destroyed after TearDown, and so be released after
    // CoUninitialize.
    builder_.Reset();
    CoUninitialize();
  }
  // Takes a UTF-8 path and hands the builder UTF-16; status may be null.
  HRESULT Render(const std::string& path, AM_DVD_RENDERSTATUS* status) {
    std::u16string wide = Utf8ToUtf16(path);
    return builder_->RenderDvdVideoVolume(wide.c_str(), AM_DVD_HWDEC_PREFER, status);
  }
  // Drops the HRESULT: an interface the builder refuses shows as an empty pointer, which the tests
  // check as a boolean.
  template <class I>
  ComPtr<I> Get() {
    ComPtr<I> p;
    builder_->GetDvdInterface(I::kIid, reinterpret_cast<void**>(p.ReleaseAndGetAddressOf()));
    return p;
  }
  ComPtr<IDvdGraphBuilder> builder_;
};

TEST_F(DvdBackend, AMissingVolumeFailsWithTheStatusFlagsAndHandsOutNothing) {
  AM_DVD_RENDERSTATUS status{};
  // A value the call has to overwrite, so the 0 expected below shows that the status is filled in
  // on failure too.
  status.iNumStreams = 99;
  EXPECT_EQ(Render("/nonexistent/VIDEO_TS", &status), HRESULT_FILE_NOT_FOUND);
  EXPECT_TRUE(status.bDvdVolInvalid);
  EXPECT_FALSE(status.bDvdVolUnknown);
  EXPECT_EQ(status.iNumStreams, 0);
  EXPECT_EQ(status.dwFailedStreamsFlag,
            AM_DVD_STREAM_VIDEO | AM_DVD_STREAM_AUDIO | AM_DVD_STREAM_SUBPIC);
  EXPECT_FALSE(Get<IDvdInfo2>());
  EXPECT_FALSE(Get<IDvdControl2>());
  EXPECT_FALSE(Get<IVideoWindow>());

  // Without a path there is no volume to look for.
  EXPECT_EQ(builder_->RenderDvdVideoVolume(nullptr, 0, &status), VFW_E_DVD_INVALID_DISC);
  // With no path the volume counts as unknown; the path that failed above counted as invalid
  // instead.
  EXPECT_TRUE(status.bDvdVolUnknown);
  // A file that is no volume.
  EXPECT_EQ(Render(DiscPath("threetitles/VIDEO_TS/VTS_01_1.VOB"), &status), VFW_E_DVD_INVALID_DISC);
}

TEST_F(DvdBackend, TheNavigatorFollowsTheGraphAndForgetsTheTitleWhenStopped) {
  ASSERT_EQ(Render(DiscPath("threetitles"), nullptr), S_OK);
  ComPtr<IGraphBuilder> graph;
  ASSERT_EQ(builder_->GetFiltergraph(graph.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IMediaControl> media;
  ASSERT_EQ(graph.As(&media), S_OK);
  auto dvd = Get<IDvdInfo2>();
  auto control = Get<IDvdControl2>();
  ASSERT_TRUE(dvd && control);
  ComPtr<IBaseFilter> navigator;
  EXPECT_EQ(graph->FindFilterByName(u"DVD Navigator", navigator.ReleaseAndGetAddressOf()), S_OK);

  DVD_HMSF_TIMECODE time{};
  ULONG flags = 0;
  // Rendering alone starts no title: until the graph runs, both queries and commands are refused
  // for their domain.
  EXPECT_EQ(dvd->GetTotalTitleTime(&time, &flags), VFW_E_DVD_INVALIDDOMAIN);
  EXPECT_EQ(control->PlayTitle(1, DVD_CMD_FLAG_None, nullptr), VFW_E_DVD_INVALIDDOMAIN);

  ASSERT_EQ(media->Run(), S_OK);
  ASSERT_EQ(media->Pause(), S_OK);
  // -1 is no filter state, so the value compared below must come from GetState. Its timeout of 0
  // means the pause has to be complete already.
  OAFilterState state = -1;
  EXPECT_EQ(media->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Paused);
  // The disc has titles 1 to 3, so 4 and 0 are the nearest numbers on either side of the range.
  EXPECT_EQ(control->PlayTitle(4, DVD_CMD_FLAG_None, nullptr), E_INVALIDARG);
  EXPECT_EQ(control->PlayTitle(0, DVD_CMD_FLAG_None, nullptr), E_INVALIDARG);
  ComPtr<IDvdCmd> cmd;
  ASSERT_EQ(control->PlayTitle(3, DVD_CMD_FLAG_None, cmd.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_TRUE(cmd);
  // The command may finish after PlayTitle returns; the queries below need title 3 to be current.
  EXPECT_EQ(cmd->WaitForEnd(), S_OK);
  ASSERT_EQ(dvd->GetTotalTitleTime(&time, &flags), S_OK);
  EXPECT_EQ(time.bSeconds, 4);
  // The rate comes from the top two bits of the play time's frame byte: 0x40 >> 6 is 1, which
  // SetTitleTime turns into the 25 fps flag.
  EXPECT_EQ(flags, static_cast<ULONG>(DVD_TC_FLAG_25fps));
  SPRMARRAY sprms{};
  ASSERT_EQ(dvd->GetAllSPRMs(&sprms), S_OK);
  EXPECT_EQ(sprms[4], 3);  // the title number register
  // The current title's streams: title 3 has one audio stream and no subpicture.
  ULONG available = 9, current = 9;
  BOOL disabled = 0;
  ASSERT_EQ(dvd->GetCurrentAudio(&available, &current), S_OK);
  EXPECT_EQ(available, 1u);
  ASSERT_EQ(dvd->GetCurrentSubpicture(&available, &current, &disabled), S_OK);
  EXPECT_EQ(available, 0u);
  EXPECT_TRUE(disabled);

  ASSERT_EQ(media->Stop(), S_OK);
  EXPECT_EQ(dvd->GetTotalTitleTime(&time, &flags), VFW_E_DVD_INVALIDDOMAIN);
  ASSERT_EQ(dvd->GetAllSPRMs(&sprms), S_OK);
  // Stopping takes the title register from 3 back to 1, so no trace of the played title is left.
  EXPECT_EQ(sprms[4], 1);

  // One volume per builder.
  EXPECT_EQ(Render(DiscPath("ntsc"), nullptr), VFW_E_WRONG_STATE);
}

TEST_F(DvdBackend, QueriesCheckTheirArguments) {
  ASSERT_EQ(Render(DiscPath("threetitles"), nullptr), S_OK);
  auto dvd = Get<IDvdInfo2>();
  ASSERT_TRUE(dvd);
  DVD_DECODER_CAPS caps{};
  // One byte short of the structure: the caller must state its full size before the call.
  caps.dwSize = sizeof caps - 1;
  EXPECT_EQ(dvd->GetDecoderCaps(&caps), E_INVALIDARG);
  caps.dwSize = sizeof caps;
  ASSERT_EQ(dvd->GetDecoderCaps(&caps), S_OK);
  // The kit's FFmpeg decodes every audio coding of a DVD but SDDS.
  EXPECT_EQ(caps.dwAudioCaps,
            DVD_AUDIO_CAPS_AC3 | DVD_AUDIO_CAPS_MPEG2 | DVD_AUDIO_CAPS_LPCM | DVD_AUDIO_CAPS_DTS);
  EXPECT_EQ(caps.dFwdMaxRateVideo, 1.0);
  EXPECT_EQ(caps.dBwdMaxRateVideo, 0.0);

  DVD_TitleAttributes attributes{};
  ULONG value = 0;
  for (ULONG title : {0u, 4u, 0xFFFFFFFFu}) {  // the last: the title playing, and none is
    // The graph never runs in this test, and the disc ends at title 3, so none of the three
    // numbers leads to a title.
    EXPECT_EQ(dvd->GetTitleAttributes(title, nullptr, &attributes), E_INVALIDARG) << title;
    EXPECT_EQ(dvd->GetNumberOfChapters(title, &value), E_INVALIDARG) << title;
    EXPECT_EQ(dvd->GetTitleParentalLevels(title, &value), E_INVALIDARG) << title;
  }
  EXPECT_EQ(dvd->GetDVDVolumeInfo(nullptr, nullptr, nullptr, nullptr), E_POINTER);
  auto window = Get<IVideoWindow>();
  ASSERT_TRUE(window);
  EXPECT_EQ(window->put_Visible(0), S_OK);
  EXPECT_EQ(window->put_Visible(5), E_INVALIDARG);
}

TEST_F(DvdBackend, LibdvdreadSpeaksToTheLoggerOnly) {
  std::vector<std::string> lines;
  // The sink copies each message, because LogFromLibdvdread passes views into a buffer on its own
  // stack.
  mp::SetLogSink([&](mp::LogLevel, std::string_view source, std::string_view message) {
    if (source == "libdvdread") lines.emplace_back(message);
  });
  AM_DVD_RENDERSTATUS status{};
  Render(DiscPath("threetitles.iso"), &status);
  Render("/nonexistent.iso", &status);
  // The sink refers to the local lines, so it must be gone before the test returns.
  mp::SetLogSink(nullptr);
  // At least the word on CSS decryption (present or not) that every open gives.
  ASSERT_FALSE(lines.empty());
  // LogFromLibdvdread splits at newlines and drops empty lines: "a\n\nb" arrives as "a" and "b".
  for (const std::string& l : lines) EXPECT_EQ(l.find('\n'), std::string::npos) << l;
}

TEST(DvdLanguageCodes, TwoLetterCodesGiveTheLanguagesDefaultLocale) {
  using mp::dvd::LcidFromLanguageCode;
  struct Case {
    const char* code;
    uint32_t lcid;
  };
  // Upper case counts as lower case, and the older "iw" gives the same Hebrew locale as "he".
  // Unknown, empty, one-letter and non-ASCII codes give 0.
  for (const Case& c :
       {Case{"de", 0x0407}, Case{"fr", 0x040C}, Case{"it", 0x0410}, Case{"en", 0x0409},
        Case{"es", 0x040A}, Case{"ja", 0x0411}, Case{"DE", 0x0407}, Case{"iw", 0x040D},
        Case{"he", 0x040D}, Case{"zz", 0}, Case{"\0\0", 0}, Case{"d", 0}, Case{"\xff\xfe", 0}}) {
    // The second character is read only after a non-zero first one, so "d" is passed as 'd' and 0.
    EXPECT_EQ(LcidFromLanguageCode(c.code[0], c.code[0] ? c.code[1] : 0), c.lcid) << c.code;
  }
  // Every code leads to a language that the language-name table names, and back.
  for (char a = 'a'; a <= 'z'; ++a) {
    for (char b = 'a'; b <= 'z'; ++b) {
      uint32_t lcid = LcidFromLanguageCode(a, b);
      if (!lcid) continue;
      EXPECT_NE(LanguageFromIndex(lcid), "[Unknown language]") << a << b;
      std::string back = mp::dvd::LanguageCodeFromLcid(lcid);
      // Compares locales, not letters, since two codes can share one: "iw" and "he" both give
      // 0x040D, and only one code can come back.
      EXPECT_EQ(LcidFromLanguageCode(back[0], back[1]), lcid) << a << b;
    }
  }
}

TEST(DvdLanguageCodes, ThePlayerTakesItsLanguageAndCountryFromTheLocale) {
  struct Case {
    const char* lcAll;
    const char* lang;
    const char* language;
    const char* country;
  };
  // LC_ALL wins over LANG unless it is empty, so "C" gives en and US despite de_DE. Encoding and
  // modifier are cut off. Language and country fall back separately: "xx_YY" keeps YY but becomes
  // en, and "ja" keeps its language but gets US.
  for (const Case& c : {Case{"de_AT.UTF-8", "", "de", "AT"}, Case{"", "fr_FR@euro", "fr", "FR"},
                        Case{"C", "de_DE", "en", "US"}, Case{"", "", "en", "US"},
                        Case{"xx_YY", "", "en", "YY"}, Case{"ja", "", "ja", "US"}}) {
    setenv("LC_ALL", c.lcAll, 1);
    // POSIX ranks LC_MESSAGES between the other two, so a value from the machine's environment
    // could otherwise override LANG.
    unsetenv("LC_MESSAGES");
    setenv("LANG", c.lang, 1);
    mp::dvd::PlayerLocale l = mp::dvd::CurrentPlayerLocale();
    EXPECT_EQ(l.language, c.language) << c.lcAll << "|" << c.lang;
    EXPECT_EQ(l.country, c.country) << c.lcAll << "|" << c.lang;
  }
  // The environment belongs to the whole process, and ParentalTable picks its country from this
  // locale, so a value left here could change what later tests read from a disc.
  unsetenv("LC_ALL");
  unsetenv("LANG");
}

}  // namespace
