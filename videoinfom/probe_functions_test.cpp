/*
 * Checks the probe's small conversions through tables of inputs and expected results: a frame size
 * to an aspect ratio, seconds to a time text, a path to its container extension and a RenderFile
 * result to a play error. The aspect search is also compared with a brute-force scan, which
 * restates its rule in the simplest form. The tests share no state, so a case can be added to one
 * table without touching the others.
 */
#include <gtest/gtest.h>

#include "platform/vcl/exceptions.h"
#include "videoinfom/file_probe.h"
#include "videoinfom/play_check.h"

namespace {

TEST(AspectFromResolution, SmallestNumeratorThenSmallestDenominator) {
  struct Case {
    int32_t w, h;
    std::string text;
  };
  // 1366x768 is close to 16:9 but gets no ratio: 16/9 is only about 99.95% of 1366/768, below the
  // 99.98% limit. 101x1 fails because neither term may exceed 100, and a negative size fits no
  // positive ratio.
  for (const Case& c : {Case{640, 480, "4:3"}, Case{1920, 1080, "16:9"}, Case{720, 576, "5:4"},
                        Case{352, 288, "11:9"}, Case{1920, 800, "12:5"}, Case{1366, 768, ""},
                        Case{101, 1, ""}, Case{100, 1, "100:1"}, Case{1, 100, "1:100"},
                        Case{1, 101, ""}, Case{-640, 480, ""}, Case{640, -480, ""}}) {
    // Terms run from 1 to 100, so -7 can't be mistaken for a result.
    int32_t x = -7, y = -7;
    std::string text = GetAspectFromResolution(c.w, c.h, x, y);
    EXPECT_EQ(text, c.text) << c.w << "x" << c.h;
    if (c.text.empty()) {
      EXPECT_EQ(x, -7) << "untouched when no ratio fits";
      EXPECT_EQ(y, -7);
    } else {
      EXPECT_EQ(std::to_string(x) + ":" + std::to_string(y), c.text);
    }
  }
}

TEST(AspectFromResolution, ZeroSizesRaiseAndWriteNothing) {
  int32_t x = 1, y = 2;
  EXPECT_THROW(GetAspectFromResolution(640, 0, x, y), EMathError);
  EXPECT_THROW(GetAspectFromResolution(0, 0, x, y), EMathError);
  // A zero width raises too, although width over height is then a valid 0: the comparison divides
  // by that ratio.
  EXPECT_THROW(GetAspectFromResolution(0, 480, x, y), EMathError);
  EXPECT_EQ(x, 1);
  EXPECT_EQ(y, 2);
}

// The windowed search must find exactly what the plain 100 x 100 scan finds.
TEST(AspectFromResolution, AgreesWithTheFullScan) {
  auto scan = [](int32_t w, int32_t h) -> std::string {
    double r = static_cast<double>(w) / h;
    for (int i = 1; i <= 100; ++i)
      for (int j = 1; j <= 100; ++j) {
        // The candidate as a percentage of the true ratio; 100 is an exact match, and 0.02 either
        // way is accepted.
        double p = 100.0 * ((static_cast<double>(i) / j) / r);
        // Numerators are the outer loop, so the first hit has the smallest numerator, then the
        // smallest denominator: 640x480 stops at 4:3 before reaching 8:6.
        if (p >= 99.98 && p <= 100.02) return std::to_string(i) + ":" + std::to_string(j);
      }
    return "";
  };
  // Steps of 7 and 13 sample about 26,600 sizes instead of all 2.4 million.
  for (int32_t w = 1; w <= 2000; w += 7) {
    for (int32_t h = 1; h <= 1200; h += 13) {
      int32_t x = 0, y = 0;
      ASSERT_EQ(GetAspectFromResolution(w, h, x, y), scan(w, h)) << w << "x" << h;
    }
  }
}

TEST(SecondsToTimeText, MinutesOrHoursWithTwoDigitsEach) {
  struct Case {
    int32_t s;
    const char* text;
  };
  // Hours appear from 3600 s on and may outgrow two digits: 3725 = 3600 + 2 * 60 + 5 gives
  // 01:02:05, and 360000 gives 100:00:00.
  for (const Case& c :
       {Case{0, "00:00"}, Case{59, "00:59"}, Case{60, "01:00"}, Case{3599, "59:59"},
        Case{3600, "01:00:00"}, Case{3725, "01:02:05"}, Case{360000, "100:00:00"}}) {
    EXPECT_EQ(SecondsToTimeText(c.s), c.text) << c.s;
  }
}

TEST(ContainerExtension, AfterTheLastDotWithNoSeparatorFollowing) {
  struct Case {
    const char* path;
    const char* ext;
  };
  // A dot in a directory name doesn't count, with either slash or backslash as the separator. Only
  // ASCII letters are upper-cased, so the two bytes of a UTF-8 letter come back unchanged.
  for (const Case& c : {Case{"/m/clip.mpeg", "MPEG"}, Case{"/m/clip.MpG", "MPG"},
                        Case{"/m/a.b/clip", ""}, Case{"/m/clip", ""}, Case{"clip.", ""},
                        Case{"/m/x.tar.mkv", "MKV"}, Case{"C:\\v.d\\clip", ""},
                        Case{"/m/clip.3gp", "3GP"}, Case{"/m/clip.\xC3\xA9", "\xC3\xA9"}}) {
    EXPECT_EQ(ContainerExtension(c.path), c.ext) << c.path;
  }
}

TEST(PlayErrorFromResult, MapsExactCodesAndEverythingElseToUnknown) {
  struct Case {
    // Unsigned, because failure codes have the top bit set and would not fit a signed 32-bit
    // initialiser without narrowing.
    uint32_t hr;
    QX_FILE_PLAY_ERROR error;
    const char16_t* message;
    bool playable;
  };
  for (const Case& c : {
           Case{0x00000000, QX_FP_OK, u"Success", true},
           Case{0x00040258, QX_FP_AUDIO_ERROR, u"Partial success; the audio was not rendered.",
                false},
           Case{0x00040257, QX_FP_VIDEO_ERROR,
                u"Partial success; some of the streams in this movie are in an unsupported "
                u"format.",
                false},
           Case{0x00040242, QX_FP_OTHER_STREAM_ERROR,
                u"Some of the streams in this movie are in an unsupported format.", false},
           Case{0x80040218, QX_FP_CANNOT_RENDER,
                u"No combination of filters could be found to render the stream.", false},
           Case{0x8004022F, QX_FP_INVALID_FILE_FORMAT, u"The file format is invalid.", false},
           Case{0x80040240, QX_FP_UNKNOWN_FILE_TYPE,
                u"The media type of this file is not recognized.", false},
           Case{0x80040216, QX_FP_FAIL, u"Failure", false},
           Case{0x0004022D, QX_FP_FAIL, u"Failure", false},
           Case{0x80070002, QX_FP_UNKNOWN_ERROR, u"Unknown error.", false},
           Case{0x8007000E, QX_FP_UNKNOWN_ERROR, u"Unknown error.", false},
           Case{0x00000001, QX_FP_UNKNOWN_ERROR, u"Unknown error.", false},
       }) {
    // No row yields this value, so finding it afterwards would mean that the error was never
    // written.
    QX_FILE_PLAY_ERROR e = QX_FP_OUT_OF_MEMORY;
    std::u16string m;
    EXPECT_EQ(PlayErrorFromResult(static_cast<HRESULT>(c.hr), e, m), c.playable)
        << std::hex << c.hr;
    EXPECT_EQ(e, c.error) << std::hex << c.hr;
    EXPECT_EQ(m, c.message) << std::hex << c.hr;
  }
  EXPECT_STREQ(PlayErrorName(QX_FP_CANNOT_RENDER), "QX_FP_CANNOT_RENDER");
  EXPECT_EQ(sizeof(QX_FILE_PLAY_ERROR), 1u);
}

}  // namespace
