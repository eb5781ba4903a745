// The probe on real files made by tests/media/make_media.sh, through the real back end.
#include "videoinfom/file_probe.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "backends/builtin.h"
#include "platform/com/com.h"
#include "platform/com/objidl.h"
#include "platform/dshow/dshow.h"
#include "tests/support/test_support.h"
#include "videoinfom/package.h"
#include "videoinfom/videoinfom.h"

namespace {

using mp::testing::Media;

// vi_ is a member, so it is built before SetUp initialises the object system and destroyed after
// TearDown has closed it; its constructor and destructor run outside that span. Every Read of one
// test goes into this same object, and tests below use that to tell fields that are replaced from
// fields that are kept.
class ProbeMedia : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitialize(nullptr);
    mp::RegisterBuiltinClasses();
  }
  void TearDown() override { CoUninitialize(); }
  TQXVideoInfo vi_{nullptr};
  // No result is checked here, so a read that fails shows only in the fields that the test
  // compares afterwards.
  void Read(const std::string& name) {
    vi_.SetFileName(Media(name));
    vi_.ReadInfo();
  }
};

TEST_F(ProbeMedia, AviWithXvidAndPcm) {
  Read("avi_xvid_pcm.avi");
  TQXVideoStreamInfo v = vi_.Video();
  EXPECT_EQ(vi_.FileFormat(), "AVI");
  EXPECT_EQ(vi_.VideoMajorType(), "Video");
  EXPECT_EQ(vi_.AudioMajorType(), "Audio");
  EXPECT_EQ(v.FOURCC, "XVID");
  EXPECT_EQ(v.Codec, "XVID MPEG-4");
  EXPECT_EQ(v.Width, 320);
  EXPECT_EQ(v.Height, 240);
  EXPECT_DOUBLE_EQ(v.FrameRate, 25);
  EXPECT_EQ(v.Duration, "00:02");
  EXPECT_EQ(v.DurationMS, "2000");
  // Two seconds at 25 frames a second make 50 frames, so this agrees with DurationMS and FrameRate
  // above.
  EXPECT_EQ(v.FramesCount, 50);
  EXPECT_EQ(v.AspectRatio, "4:3");
  EXPECT_GT(v.Bitrate, 0);
  ASSERT_EQ(vi_.AudioStreamsCount(), 1);
  const TQXAudioStreamInfo* a = vi_.AudioStream(0);
  EXPECT_EQ(a->Codec, "Microsoft PCM Format");
  EXPECT_EQ(a->SampleRate, "44100");
  EXPECT_EQ(a->Channels, "2");
  EXPECT_EQ(a->BPS, "16");
  // For PCM the bit rate is the product of the other three: 44100 samples x 2 channels x 16 bits =
  // 1411200. The audio fields are texts, hence the quotes.
  EXPECT_EQ(a->Bitrate, "1411200");
  EXPECT_EQ(a->Duration, "00:02");
}

TEST_F(ProbeMedia, WavFilesNameTheirContainerAndTheirTags) {
  // Read only for what it leaves behind: a video stream and one audio stream. The WAV file after
  // it then shows that the audio list is replaced while Video stays.
  Read("avi_xvid_pcm.avi");
  Read("pcm24_6ch_48000.wav");
  EXPECT_EQ(vi_.FileFormat(), "Wave") << ".wav is among today's extensions";
  EXPECT_EQ(vi_.Video().FOURCC, "XVID") << "no video stream: Video keeps the first file's";
  ASSERT_EQ(vi_.AudioStreamsCount(), 1) << "only the second file's audio";
  const TQXAudioStreamInfo* a = vi_.AudioStream(0);
  EXPECT_EQ(a->Codec, "Extensible wave format");
  EXPECT_EQ(a->Channels, "6");
  EXPECT_EQ(a->SampleRate, "48000");
  EXPECT_EQ(a->BPS, "24");
  // 48000 samples x 6 channels x 24 bits = 6912000.
  EXPECT_EQ(a->Bitrate, "6912000");

  Read("pcm16_stereo_44100.wav");
  ASSERT_EQ(vi_.AudioStreamsCount(), 1);
  EXPECT_EQ(vi_.AudioStream(0)->Codec, "Microsoft PCM Format");
  EXPECT_EQ(vi_.AudioStream(0)->Bitrate, "1411200");
}

TEST_F(ProbeMedia, Mp4AndMovWithH264AndAac) {
  for (const char* name : {"mp4_h264_aac.mp4", "mov_h264_aac.mov"}) {
    // A new object for each file, because a shared one could keep the first file's values and let
    // the second pass on them.
    TQXVideoInfo vi(nullptr);
    vi.SetFileName(Media(name));
    vi.ReadInfo();
    EXPECT_EQ(vi.FileFormat(), std::string(name).ends_with(".mp4") ? "MPEG 4" : "QuickTime MOV");
    TQXVideoStreamInfo v = vi.Video();
    EXPECT_EQ(v.Width, 320) << name;
    EXPECT_EQ(v.Height, 240) << name;
    EXPECT_DOUBLE_EQ(v.FrameRate, 25) << name;
    EXPECT_EQ(v.FramesCount, 50) << name;
    EXPECT_FALSE(v.FOURCC.empty()) << name;
    // Must be an ASSERT: the lines below dereference the first audio stream.
    ASSERT_EQ(vi.AudioStreamsCount(), 1) << name;
    EXPECT_EQ(vi.AudioStream(0)->Codec, "AAC") << name;
    // AAC has no fixed sample size, and the field then reads "0" rather than being empty.
    EXPECT_EQ(vi.AudioStream(0)->BPS, "0") << name;
    EXPECT_EQ(vi.AudioStream(0)->SampleRate, "44100") << name;
  }
}

TEST_F(ProbeMedia, MatroskaWithTwoAudioTracksAndSubtitles) {
  Read("mkv_h264_2vorbis_sub.mkv");
  EXPECT_EQ(vi_.FileFormat(), "Matroska");
  ASSERT_EQ(vi_.AudioStreamsCount(), 2);
  // The two tracks differ in sample rate, so these two lines also pin their order.
  EXPECT_EQ(vi_.AudioStream(0)->SampleRate, "44100");
  EXPECT_EQ(vi_.AudioStream(1)->SampleRate, "48000");
  EXPECT_EQ(vi_.OtherMajorType(), "Text");
  EXPECT_EQ(vi_.Video().OtherFormatType, "Unknown") << "the subtitle stream has no format type";
  // The subtitle track shows up under OtherMajorType as "Text", yet it does not raise this count.
  EXPECT_EQ(vi_.TextStreamsCount(), 0);
  EXPECT_EQ(vi_.Video().Width, 320);
}

TEST_F(ProbeMedia, MpegVideoNamesTheCodecByItsCodeAndLeavesFourCC) {
  // FOURCC is expected empty below because no file read before this one in vi_ has set it. A file
  // with a code, read earlier in this test, would leave its own there.
  Read("ps_mpeg2_mp2.mpg");
  TQXVideoStreamInfo v = vi_.Video();
  EXPECT_EQ(vi_.FileFormat(), "MPEG 1/2");
  EXPECT_EQ(v.FOURCC, "") << "MPEG video leaves FOURCC as it was";
  EXPECT_FALSE(v.Codec.empty());
  EXPECT_EQ(v.Width, 320);
  EXPECT_EQ(v.AspectRatio, "4:3");
  ASSERT_EQ(vi_.AudioStreamsCount(), 1);
  EXPECT_EQ(vi_.AudioStream(0)->Codec, "MPEG-1 layer 1, 2");

  Read("anamorphic_mpeg2.mpg");
  // 720 x 576 divided by 144 gives 5:4.
  EXPECT_EQ(vi_.Video().AspectRatio, "5:4") << "MPEG-2 takes the ratio from the frame size";
  EXPECT_EQ(vi_.Video().Width, 720);
  EXPECT_EQ(vi_.Video().Height, 576);

  Read("mpeg1_video.mpeg");
  EXPECT_EQ(vi_.FileFormat(), "MPEG 1/2");
  EXPECT_EQ(vi_.Video().FOURCC, "");
  EXPECT_EQ(vi_.Video().Width, 320);
}

TEST_F(ProbeMedia, AnamorphicH264TakesThePictureAspect) {
  Read("anamorphic_h264.mp4");
  TQXVideoStreamInfo v = vi_.Video();
  EXPECT_EQ(v.Width, 352);
  EXPECT_EQ(v.Height, 288);
  // The frame size alone would give 352:288 = 11:9, so 16:9 can only come from the picture aspect
  // stored with the stream.
  EXPECT_EQ(v.AspectRatio, "16:9");
  EXPECT_NEAR(v.AspectRatioValue, 16.0 / 9.0, 1e-12);
}

TEST_F(ProbeMedia, UncompressedRgbAndANameWithoutADot) {
  Read("mp4_h264_aac.mp4");
  Read("rgb24.avi");
  EXPECT_EQ(vi_.Video().FOURCC, "RGB");
  EXPECT_EQ(vi_.Video().Codec, "Full Frames (Uncompressed)");
  EXPECT_EQ(vi_.Video().Width, 160);
  // Read again so that FileFormat is no longer the "AVI" of rgb24.avi; otherwise the next
  // expectation could pass on a leftover value.
  Read("mp4_h264_aac.mp4");
  Read("nodot");
  EXPECT_EQ(vi_.FileFormat(), "AVI") << "no extension: the format that the demuxer recognised";
  EXPECT_EQ(vi_.Video().FOURCC, "XVID");
}

TEST_F(ProbeMedia, BadInputsAreReportedInVideoMajorType) {
  struct Case {
    const char* name;
    const char* major;
  };
  for (const Case& c :
       {Case{"folder.avi", "FILE NOT FOUND"}, Case{"nothing.avi", "FILE NOT FOUND"},
        Case{"empty.avi", "ERROR"}, Case{"truncated.mp4", "ERROR"}, Case{"random.avi", "ERROR"}}) {
    // A new object for each case, so that neither the error text nor the empty audio list can come
    // from the case before.
    TQXVideoInfo vi(nullptr);
    EXPECT_FALSE(QXGetVideoInfo(Media(c.name), vi)) << c.name;
    EXPECT_EQ(vi.VideoMajorType(), c.major) << c.name;
    EXPECT_EQ(vi.AudioStreamsCount(), 0) << c.name;
  }
}

// Root reads files whatever their mode, so as root the probe runs in a child process that has
// given up root for the unprivileged "nobody", on a copy in a folder that it may enter.
TEST_F(ProbeMedia, AFileThatCannotBeReadIsAnError) {
  mp::testing::UnreadableCopy copy("rgb24.avi");
  ASSERT_FALSE(copy.Path().empty());
  // Folds the whole check into one bool, since a child process can hand back little more than an
  // exit status.
  auto probe = [&copy] {
    TQXVideoInfo vi(nullptr);
    return !QXGetVideoInfo(copy.Path(), vi) && vi.VideoMajorType() == "ERROR" &&
           vi.FileFormat() == "AVI";
  };
  if (::geteuid() != 0) {
    EXPECT_TRUE(probe());
    return;
  }
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first: once setuid has given up root, setgid would be refused. Status 2 is
    // kept apart from the probe's 0 and 1 so that the parent can skip instead of fail. _exit runs
    // no destructors or exit handlers, so the child neither destroys its copy of the fixture nor
    // goes on with the test run.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ::_exit(probe() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A probe that crashes ends the child by a signal and fails here; WEXITSTATUS means something
  // only after a normal exit.
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "cannot give up root here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "an unreadable file gives \"ERROR\", FileFormat kept";
}

// Adds nothing to the fixture; the separate name groups the play checks so that they can be
// filtered on their own.
class PlayMedia : public ProbeMedia {};

TEST_F(PlayMedia, RenderableFilesPlayAndBrokenOnesSayWhy) {
  struct Case {
    const char* name;
    QX_FILE_PLAY_ERROR error;
    bool playable;
  };
  for (const Case& c :
       {Case{"mp4_h264_aac.mp4", QX_FP_OK, true}, Case{"avi_xvid_pcm.avi", QX_FP_OK, true},
        Case{"mkv_h264_2vorbis_sub.mkv", QX_FP_OK, true},
        Case{"pcm16_stereo_44100.wav", QX_FP_OK, true},
        Case{"random.avi", QX_FP_UNKNOWN_FILE_TYPE, false},
        Case{"truncated.mp4", QX_FP_INVALID_FILE_FORMAT, false},
        Case{"nothing.avi", QX_FP_UNKNOWN_ERROR, false}}) {
    // Both outputs start with values that no case expects, so a check that forgets to set one
    // fails. The message must change even for a playable file.
    QX_FILE_PLAY_ERROR e = QX_FP_OUT_OF_MEMORY;
    std::u16string m = u"untouched";
    EXPECT_EQ(vi_.IsFilePlayable(Utf8ToUtf16(Media(c.name)), e, m), c.playable) << c.name;
    EXPECT_EQ(e, c.error) << c.name;
    EXPECT_NE(m, u"untouched") << c.name;
  }
  EXPECT_EQ(vi_.FileName(), "") << "the check leaves FileName alone";
}

// A registration that the table answers with a success other than S_OK (the name was taken
// already: MK_S_MONIKERALREADYREGISTERED) still hands out a number, and the check revokes it.
TEST_F(PlayMedia, EveryRegistrationInTheRunningObjectTableIsRevoked) {
  ComPtr<IGraphBuilder> graph;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC, IID_IGraphBuilder,
                             reinterpret_cast<void**>(graph.ReleaseAndGetAddressOf())),
            S_OK);
  // The check gets this very graph, whose name in the table is already taken.
  CoRegisterClass(CLSID_FilterGraph,
                  [&](REFIID riid, void** ppv) { return graph->QueryInterface(riid, ppv); });
  ComPtr<IRunningObjectTable> rot;
  ASSERT_EQ(GetRunningObjectTable(0, rot.ReleaseAndGetAddressOf()), S_OK);
  // The item name is built from the object's address and the process id. The cast matters: another
  // interface of the same graph may have another address, and the name would then not match the
  // one that the check registers.
  std::string item =
      RotItemName(reinterpret_cast<uintptr_t>(static_cast<IFilterGraph*>(graph.Get())),
                  static_cast<uint32_t>(::getpid()));
  ComPtr<IMoniker> name;
  ASSERT_EQ(CreateItemMoniker(u"!", Utf8ToUtf16(item).c_str(), name.ReleaseAndGetAddressOf()),
            S_OK);
  DWORD first = 0;
  ASSERT_EQ(rot->Register(0, graph.Get(), name.Get(), &first), S_OK);

  QX_FILE_PLAY_ERROR e = QX_FP_FAIL;
  std::u16string m;
  EXPECT_TRUE(vi_.IsFilePlayable(Utf8ToUtf16(Media("pcm16_stereo_44100.wav")), e, m));
  // Puts the built-in filter graph back, since the factory registered above refers to the local
  // variable graph and must not be used after this test.
  mp::RegisterBuiltinClasses();
  // The test's own entry goes first; only then does S_FALSE on the next line prove that no second
  // entry under this name remains.
  EXPECT_EQ(rot->Revoke(first), S_OK);
  EXPECT_EQ(rot->IsRunning(name.Get()), S_FALSE) << "the check left its entry in the table";
}

TEST_F(PlayMedia, WithoutObjectSystemTheOutputsStayAsPassed) {
  CoUninitialize();
  QX_FILE_PLAY_ERROR e = QX_FP_OUT_OF_MEMORY;
  std::u16string m = u"untouched";
  EXPECT_FALSE(vi_.IsFilePlayable(Utf8ToUtf16(Media("mp4_h264_aac.mp4")), e, m));
  EXPECT_EQ(e, QX_FP_OUT_OF_MEMORY);
  EXPECT_EQ(m, u"untouched");
  // Balances the CoUninitialize in TearDown. The expectations above are EXPECT, not ASSERT, so
  // that a failure still reaches this line.
  CoInitialize(nullptr);
}

}  // namespace
