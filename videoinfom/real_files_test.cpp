// The probe and the play check on files that people actually have: the real-file corpus of
// tests/media/real_corpus.sh (media that Debian packages ship, made by phones, cameras and
// other people's tools) and, where no real file shows a fault, files that the ffmpeg program
// writes the way real recorders and authoring tools do (tests/media/make_media.sh). Tests on
// the real corpus skip when it could not be fetched.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "backends/builtin.h"
#include "platform/com/com.h"
#include "platform/com/objidl.h"
#include "platform/dshow/dshow.h"
#include "tests/support/test_support.h"
#include "videoinfom/file_probe.h"
#include "videoinfom/videoinfom.h"

namespace {

namespace fs = std::filesystem;

using mp::testing::Media;

// The cache that real_corpus.sh fills, by the same rule.
fs::path CorpusDir() {
  return mp::testing::RealCorpus();
}

// One package's files, or none when it was not fetched.
std::vector<std::string> CorpusFiles(const std::string& package) {
  std::vector<std::string> files;
  fs::path dir = CorpusDir() / package;
  if (!fs::exists(dir / ".complete")) return files;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file() && e.path().filename().string()[0] != '.')
      files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

// The packages whose every file is media that plays (the science library's WAV files include
// files that are not readable on purpose).
constexpr const char* kPackages[] = {"forensics-samples-files",
                                     "golang-github-gabriel-vasile-mimetype-dev",
                                     "opencv-doc",
                                     "golang-github-hjfreyer-taglib-go-dev",
                                     "libpython3.11-testsuite",
                                     "xine-ui",
                                     "sound-theme-freedesktop",
                                     "linphone-common",
                                     "sonic-pi-samples",
                                     "gnome-robots",
                                     "csoundqt-examples"};
constexpr const char kMime[] = "golang-github-gabriel-vasile-mimetype-dev";
constexpr const char kForensics[] = "forensics-samples-files";
constexpr const char kTagLib[] = "golang-github-hjfreyer-taglib-go-dev";
constexpr const char kPython[] = "libpython3.11-testsuite";
constexpr const char kScipy[] = "python3-scipy";
constexpr const char kXine[] = "xine-ui";
constexpr const char kSounds[] = "sound-theme-freedesktop";
constexpr const char kPhone[] = "linphone-common";
constexpr const char kSonicPi[] = "sonic-pi-samples";
constexpr const char kRobots[] = "gnome-robots";
constexpr const char kCsound[] = "csoundqt-examples";

#define REAL_FILE(var, package, name)                                  \
  const std::string var = (CorpusDir() / (package) / (name)).string(); \
  if (!fs::exists(var))                                                \
  GTEST_SKIP() << "the real-file corpus is not there (package registry out of reach?): " << var

class RealFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitialize(nullptr);
    mp::RegisterBuiltinClasses();
  }
  void TearDown() override { CoUninitialize(); }

  // The probe's view of a file, from a fresh component.
  struct Probed {
    TQXVideoInfo vi{nullptr};
    bool read = false;
  };
  static std::unique_ptr<Probed> Probe(const std::string& path) {
    auto p = std::make_unique<Probed>();
    p->read = QXGetVideoInfo(path, p->vi);
    return p;
  }
  static bool Plays(const std::string& path, QX_FILE_PLAY_ERROR* error = nullptr) {
    TQXVideoInfo vi(nullptr);
    QX_FILE_PLAY_ERROR e = QX_FP_FAIL;
    std::u16string m;
    bool ok = vi.IsFilePlayable(Utf8ToUtf16(path), e, m);
    if (error) *error = e;
    return ok;
  }
  // The streams that the Media Detector lists.
  static int32_t DetectorStreams(const std::string& path) {
    ComPtr<IMediaDet> det;
    EXPECT_EQ(CoCreateInstance(CLSID_MediaDet, nullptr, CLSCTX_INPROC, IID_IMediaDet,
                               reinterpret_cast<void**>(det.ReleaseAndGetAddressOf())),
              S_OK);
    if (!det || det->put_Filename(Utf8ToUtf16(path).c_str()) != S_OK) return -1;
    int32_t n = -1;
    det->get_OutputStreams(&n);
    return n;
  }
};

// Every real file has a decoder in FFmpeg for each of its audio and video streams, so every one
// plays; and none is described as something it is not (uncompressed frames, another codec's
// wave tag).
TEST_F(RealFiles, EveryRealFilePlaysAndNoStreamIsNamedAsAnother) {
  int seen = 0;
  for (const char* package : kPackages) {
    for (const std::string& path : CorpusFiles(package)) {
      ++seen;
      SCOPED_TRACE(path);
      QX_FILE_PLAY_ERROR error = QX_FP_FAIL;
      EXPECT_TRUE(Plays(path, &error)) << "error " << int(error);
      auto p = Probe(path);
      ASSERT_TRUE(p->read);
      TQXVideoStreamInfo v = p->vi.Video();
      EXPECT_NE(v.FOURCC, "RGB");
      EXPECT_NE(v.Codec, "Full Frames (Uncompressed)");
      EXPECT_NE(v.Bitrate, 104857200.0);
      for (int32_t k = 0; k < p->vi.AudioStreamsCount(); ++k) {
        const TQXAudioStreamInfo* a = p->vi.AudioStream(static_cast<uint32_t>(k));
        EXPECT_NE(a->Codec, "Natural MicroSystems VBXADPCM");
        EXPECT_FALSE(a->Duration.empty());
      }
    }
  }
  if (seen == 0)
    GTEST_SKIP() << "the real-file corpus is not there (package registry out of reach?)";
}

// A splitter exposes media streams only: DVD navigation packets, an Ogg skeleton, Matroska
// attachments and QuickTime time code tracks are neither pins nor Media Detector streams, so
// they cannot make a playable file "not playable". Subtitles stay.
TEST_F(RealFiles, StreamsWithoutMediaAreLeftInside) {
  struct Case {
    std::string path;
    int32_t streams;
  };
  std::vector<Case> cases = {{Media("dvd_nav.mpg"), 2},
                             {Media("attachment.mkv"), 1},
                             {Media("timecode.mov"), 1},
                             {Media("mkv_h264_2vorbis_sub.mkv"), 4}};
  const std::string skeleton = (CorpusDir() / kMime / "ogg.ogv").string();  // Theora, Vorbis
  if (fs::exists(skeleton)) cases.push_back({skeleton, 2});
  for (const Case& c : cases) {
    QX_FILE_PLAY_ERROR error = QX_FP_FAIL;
    EXPECT_TRUE(Plays(c.path, &error)) << c.path;
    EXPECT_EQ(error, QX_FP_OK) << c.path;
    EXPECT_EQ(DetectorStreams(c.path), c.streams) << c.path;
  }
  if (!fs::exists(skeleton)) GTEST_SKIP() << "no real Ogg file with a skeleton: " << skeleton;
}

// MPEG-1 and MPEG-2 video in AVI and Matroska carry no sequence header in their codec
// configuration; their blocks are still whole records, so every video field is read.
TEST_F(RealFiles, MpegVideoInOtherContainersFillsTheVideoFields) {
  struct Case {
    const char* name;
    const char* codec;
  };
  for (const Case& c :
       {Case{"mpeg1_in.avi", "mpg1"}, Case{"mpeg2_in.avi", "mpg2"}, Case{"mpeg2_in.mkv", "MPG2"}}) {
    auto p = Probe(Media(c.name));
    TQXVideoStreamInfo v = p->vi.Video();
    EXPECT_EQ(v.Codec, c.codec) << c.name;
    EXPECT_EQ(v.Width, 160) << c.name;
    EXPECT_EQ(v.Height, 120) << c.name;
    EXPECT_DOUBLE_EQ(v.FrameRate, 25) << c.name;
    EXPECT_EQ(v.FramesCount, 25) << c.name;
    EXPECT_EQ(v.AspectRatio, "4:3") << c.name;
  }
  // In AVI the index gives the stream's size, so the rate; an MPEG-1 stream of constant quality
  // declares the "variable" marker, which is no rate: a file of that one stream has its bytes
  // over its length. That length is the span of the timestamps that the packs carry (ffprobe
  // reads the same), not the second of frames that it was made of.
  EXPECT_GT(Probe(Media("mpeg1_in.avi"))->vi.Video().Bitrate, 0);
  EXPECT_LT(Probe(Media("mpeg1_in.avi"))->vi.Video().Bitrate, 5e6);
  mp::testing::ToolRun length =
      mp::testing::RunProgram("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of",
                                          "csv=p=0", Media("mpeg1_vbr.mpg")});
  ASSERT_EQ(length.status, 0) << length.err;
  const double seconds = std::strtod(length.out.c_str(), nullptr);
  ASSERT_GT(seconds, 0) << length.out;
  double bits = static_cast<double>(fs::file_size(Media("mpeg1_vbr.mpg"))) * 8 / seconds;
  EXPECT_NEAR(Probe(Media("mpeg1_vbr.mpg"))->vi.Video().Bitrate, bits, bits * 0.05);
}

// WAV files that streaming recorders write declare "length unknown" (0xFFFFFFFF) or a data
// size past the end of the file; the length is what the data holds: 3 s of 22050 Hz 16-bit mono.
TEST_F(RealFiles, WavOfUnknownLengthGetsTheLengthOfItsData) {
  for (const char* name : {"streamed.wav", "oversized.wav"}) {
    auto p = Probe(Media(name));
    ASSERT_EQ(p->vi.AudioStreamsCount(), 1) << name;
    const TQXAudioStreamInfo* a = p->vi.AudioStream(0);
    EXPECT_EQ(a->Duration, "00:03") << name;
    EXPECT_EQ(a->DurationMS, "3000") << name;
    EXPECT_EQ(a->Codec, "Microsoft PCM Format") << name;
    EXPECT_EQ(a->BPS, "16") << name;
    EXPECT_EQ(a->Bitrate, "352800") << name;
  }
}

// A code or tag that would name another codec is not used: no tag is better than a wrong one.
TEST_F(RealFiles, CodecsWithoutTheirOwnCodeAreNotNamedAsOthers) {
  TQXVideoStreamInfo v = Probe(Media("unknown_video.mkv"))->vi.Video();
  EXPECT_NE(v.FOURCC, "RGB") << "a compressed stream is not uncompressed RGB";
  EXPECT_EQ(v.Codec, "Unknown Codec");

  auto eac3 = Probe(Media("eac3.mkv"));
  ASSERT_EQ(eac3->vi.AudioStreamsCount(), 1);
  EXPECT_EQ(eac3->vi.AudioStream(0)->Codec, "Dolby Digital Plus (E-AC-3)") << "E-AC-3 is not AC-3";

  // PCM keeps its sample size, even where the stream rather than the codec declares it.
  auto lpcm = Probe(Media("dvd_lpcm.mpg"));
  ASSERT_EQ(lpcm->vi.AudioStreamsCount(), 1);
  EXPECT_EQ(lpcm->vi.AudioStream(0)->BPS, "16");
  EXPECT_EQ(lpcm->vi.AudioStream(0)->Bitrate, "1536000");

  // A compressed codec that nothing names: no bits per sample, no rate made up from them; the
  // rate is that of the stream's bytes, below the file's.
  auto unknown = Probe(Media("unknown_audio.mkv"));
  ASSERT_EQ(unknown->vi.AudioStreamsCount(), 1);
  EXPECT_EQ(unknown->vi.AudioStream(0)->BPS, "0");
  const double fileRate = static_cast<double>(fs::file_size(Media("unknown_audio.mkv"))) * 8 /
                          (std::stod(unknown->vi.AudioStream(0)->DurationMS) / 1000);
  EXPECT_GT(std::stod(unknown->vi.AudioStream(0)->Bitrate), 0);
  EXPECT_LT(std::stod(unknown->vi.AudioStream(0)->Bitrate), fileRate);

  // Vorbis under the Ogg Vorbis ACM tag, which FFmpeg maps to no codec: both lists name it.
  auto acm = Probe(Media("vorbis_acm.wav"));
  ASSERT_EQ(acm->vi.AudioStreamsCount(), 1);
  EXPECT_EQ(acm->vi.AudioStream(0)->Codec, "Ogg Vorbis (mode 1)");
  ASSERT_EQ(acm->vi.Details().Streams.size(), 1u);
  EXPECT_EQ(acm->vi.Details().Streams[0].Codec, "vorbis");
  EXPECT_EQ(acm->vi.Details().Streams[0].CodecName, "Vorbis");

  REAL_FILE(phone, kMime, "3gp.3gp");  // H.263 video, AMR-NB audio
  auto p = Probe(phone);
  EXPECT_EQ(p->vi.Video().Codec, "H.263");
  ASSERT_EQ(p->vi.AudioStreamsCount(), 1);
  EXPECT_EQ(p->vi.AudioStream(0)->Codec, "AMR-NB (Adaptive Multi-Rate)")
      << "AMR-NB is not Natural MicroSystems VBXADPCM";
  EXPECT_EQ(p->vi.AudioStream(0)->BPS, "0");
}

// The codes that today's files carry have names.
TEST_F(RealFiles, TodaysCodesAreNamed) {
  struct Case {
    const char* package;
    const char* name;
    const char* codec;
  };
  for (const Case& c :
       {Case{kForensics, "VID_20191220_170832.mp4", "H.264/AVC"},
        Case{kForensics, "movie-hello.ogg", "Theora"}, Case{kMime, "webm.webm", "VP8"},
        Case{kMime, "flv.flv", "Sorenson H.263"}, Case{kMime, "mov.mov", "H.264/AVC"}}) {
    REAL_FILE(path, c.package, c.name);
    EXPECT_EQ(Probe(path)->vi.Video().Codec, c.codec) << c.name;
  }
}

// A real file, or a file that ffmpeg made (package nullptr), with the field that a fault showed.
struct FileCase {
  const char* package;  // nullptr: tests/media
  const char* name;
  const char* expected;
};

std::string CasePath(const FileCase& c) {
  return c.package ? (CorpusDir() / c.package / c.name).string() : Media(c.name);
}

// Runs check on each case's probe; real files that were not fetched are counted, not failed.
template <class Check>
int ForEachCase(std::initializer_list<FileCase> cases, Check check) {
  int missing = 0;
  for (const FileCase& c : cases) {
    std::string path = CasePath(c);
    if (!fs::exists(path)) {
      ++missing;
      continue;
    }
    SCOPED_TRACE(path);
    auto p = std::make_unique<TQXVideoInfo>(nullptr);
    EXPECT_TRUE(QXGetVideoInfo(path, *p));
    check(c, *p);
  }
  return missing;
}

#define SKIP_IF_MISSING(missing) \
  if ((missing) > 0) GTEST_SKIP() << (missing) << " real files not there (registry out of reach?)"

const TQXAudioStreamInfo& OnlyAudio(const TQXVideoInfo& vi) {
  static const TQXAudioStreamInfo none;
  EXPECT_EQ(vi.AudioStreamsCount(), 1);
  return vi.AudioStreamsCount() > 0 ? *vi.AudioStream(0) : none;
}

// A music file's cover picture (an ID3 picture, an MP4 cover, a FLAC picture block) is an
// attached picture, not the file's video: no video stream, no 90000 fps, no 17 million frames.
TEST_F(RealFiles, CoverArtIsNoVideo) {
  int missing = ForEachCase(
      {{kTagLib, "BeatThee.mp3", ""}, {nullptr, "cover.m4a", ""}, {nullptr, "cover24.flac", ""}},
      [](const FileCase&, const TQXVideoInfo& vi) {
        EXPECT_EQ(vi.VideoMajorType(), "");
        EXPECT_EQ(vi.Video().Codec, "");
        EXPECT_EQ(vi.Video().FramesCount, 0);
        EXPECT_EQ(vi.AudioStreamsCount(), 1);
      });
  EXPECT_EQ(DetectorStreams(Media("cover.m4a")), 1);
  SKIP_IF_MISSING(missing);
}

// A rate that a file does not declare is not its container's clock (1000 for ASF): two frames in
// one second are 2 fps and 2 frames. Rates that files declare stay.
TEST_F(RealFiles, AFrameRateIsNeverTheContainersClock) {
  struct Case {
    const char* package;
    const char* name;
    double fps;
    int32_t frames;
  };
  int missing = 0;
  for (const Case& c : {Case{nullptr, "wmv_2fps.wmv", 2, 2}, Case{kMime, "asf.asf", 30, 132},
                        Case{kMime, "flv.flv", 25, 139}, Case{kXine, "default.mpv", 25, 100}}) {
    std::string path = CasePath({c.package, c.name, ""});
    if (!fs::exists(path)) {
      ++missing;
      continue;
    }
    TQXVideoStreamInfo v = Probe(path)->vi.Video();
    EXPECT_DOUBLE_EQ(v.FrameRate, c.fps) << c.name;
    EXPECT_EQ(v.FramesCount, c.frames) << c.name;
  }
  SKIP_IF_MISSING(missing);
}

// Raw MPEG-1 and MPEG-2 video has the length of its frames, not one estimated from the
// "variable" bit rate marker: xine's logo is 100 frames at 25 fps (ffprobe -count_frames).
TEST_F(RealFiles, RawMpegVideoHasTheLengthOfItsFrames) {
  int missing = ForEachCase({{kXine, "default.mpv", "4000"}, {nullptr, "raw162.m2v", "5400"}},
                            [](const FileCase& c, const TQXVideoInfo& vi) {
                              EXPECT_EQ(vi.Video().DurationMS, c.expected);
                              EXPECT_GT(vi.Video().Bitrate, 0);
                            });
  EXPECT_EQ(Probe(Media("raw162.m2v"))->vi.Video().FramesCount, 162);
  SKIP_IF_MISSING(missing);
}

// The codec's own header wins over a container's entry: mono MP3 in MP4 (whose sample entry
// holds the placeholder of 2 channels) is mono, and Opus in Matroska is coded at 48 kHz where
// the track states the recording's 8 kHz (ffprobe says 48000, MediaInfo 8000).
TEST_F(RealFiles, TheCodecsHeaderWinsOverTheContainersEntry) {
  auto p = Probe(Media("mp3_mono.mp4"));
  EXPECT_EQ(OnlyAudio(p->vi).Channels, "1");
  EXPECT_EQ(OnlyAudio(p->vi).SampleRate, "44100");
  REAL_FILE(opus, kPhone, "silence.mkv");
  auto q = Probe(opus);
  EXPECT_EQ(OnlyAudio(q->vi).SampleRate, "48000");
  EXPECT_EQ(OnlyAudio(q->vi).Channels, "1");
}

// Bit rates: an "unset" Vorbis nominal rate is none; where a file declares no rate, a file of one
// stream has its bytes over its length (to within its headers), and Matroska's statistics tags
// count. Matroska with two streams and no tags has none.
TEST_F(RealFiles, BitRatesAreTheStreamsOwn) {
  int missing = ForEachCase({{kSounds, "camera-shutter.oga", ""},
                             {kSonicPi, "loop_amen.flac", ""},
                             {kPhone, "leaving_dreams.mkv", ""},
                             {nullptr, "opus.opus", ""},
                             {nullptr, "cover24.flac", ""}},
                            [](const FileCase& c, const TQXVideoInfo& vi) {
                              const TQXAudioStreamInfo& a = OnlyAudio(vi);
                              double rate = std::stod(a.Bitrate);
                              double length = std::stod(a.DurationMS) / 1000;
                              double bits = static_cast<double>(fs::file_size(CasePath(c))) * 8;
                              EXPECT_LE(rate, bits / length);
                              EXPECT_GT(rate, bits / length * 0.6);
                            });
  EXPECT_EQ(OnlyAudio(Probe(Media("bps_tag.mkv"))->vi).Bitrate, "96000");
  // Variable-rate MP3 in AVI declares no byte rate in its wave format: the index's bytes tell
  // it, as ffprobe's packet sizes do (the first frame's 224 kbps, a Xing frame, is no rate).
  auto vbr = Probe(Media("mp3_vbr.avi"));
  double bytes = 0;
  for (const std::string& size :
       mp::testing::Lines(mp::testing::RunProgram(
                              "ffprobe", {"-v", "error", "-select_streams", "a", "-show_entries",
                                          "packet=size", "-of", "csv=p=0", Media("mp3_vbr.avi")})
                              .out))
    bytes += std::stod(size);
  const double rate = bytes * 8 / (std::stod(OnlyAudio(vbr->vi).DurationMS) / 1000);
  EXPECT_NEAR(std::stod(OnlyAudio(vbr->vi).Bitrate), rate, rate * 0.01);
  SKIP_IF_MISSING(missing);
}

// Where the headers leave them out, the packets tell the frames and rates: a Theora screencast
// that skips frames holds the frames it holds (the camera's clip: 242 packets over 8.3 s at a
// declared 29.97 fps, 249 by the clock), and its rate varies; a Matroska video that ends before
// the sound has the frames of its own length; a WebM file has the frames of its packets and
// the rates of its bytes; a program stream stamped all 0 has the length of its frames.
TEST_F(RealFiles, FramesAndRatesComeFromThePacketsWhereTheHeadersLeaveThemOut) {
  struct Case {
    const char* package;
    const char* name;
    int32_t frames;
    const char* mode;
  };
  int missing = 0;
  for (const Case& c :
       {Case{kForensics, "movie-hello.ogg", 242, "VFR"}, Case{kMime, "webm.webm", 166, "CFR"},
        Case{nullptr, "short_video.mkv", 25, "CFR"},
        Case{nullptr, "ps_no_timestamps.mpg", 24, "CFR"}}) {
    const std::string path = CasePath({c.package, c.name, ""});
    if (!fs::exists(path)) {
      ++missing;
      continue;
    }
    auto p = Probe(path);
    TQXVideoStreamInfo v = p->vi.Video();
    EXPECT_EQ(v.FramesCount, c.frames) << c.name;
    EXPECT_GT(v.Bitrate, 0) << c.name;
    ASSERT_FALSE(p->vi.Details().Streams.empty()) << c.name;
    EXPECT_EQ(p->vi.Details().Streams[0].FrameRateMode, c.mode) << c.name;
  }
  EXPECT_EQ(Probe(Media("ps_no_timestamps.mpg"))->vi.Video().DurationMS, "800");
  // Every stream of the WebM file has the rate of its bytes: together no more than the file's.
  const std::string webm = CasePath({kMime, "webm.webm", ""});
  if (fs::exists(webm)) {
    auto p = Probe(webm);
    const double audio = std::stod(OnlyAudio(p->vi).Bitrate);
    const double bits = static_cast<double>(fs::file_size(webm)) * 8;
    EXPECT_GT(audio, 0);
    EXPECT_LE(p->vi.Video().Bitrate + audio,
              bits / (std::stod(OnlyAudio(p->vi).DurationMS) / 1000));
  }
  // The count reads its own copy of the file: the first frames of a Matroska file without cues
  // (which cannot go back to them) are still there for the details.
  const std::string mkv = CasePath({kMime, "mkv.mkv", ""});
  if (fs::exists(mkv)) {
    auto p = Probe(mkv);
    EXPECT_GT(p->vi.Video().Bitrate, 0);
    ASSERT_FALSE(p->vi.Details().Streams.empty());
    EXPECT_EQ(p->vi.Details().Streams[0].ChromaSubsampling, "4:2:0");
    EXPECT_EQ(p->vi.Details().Streams[0].Profile, "Simple Profile");
  }
  SKIP_IF_MISSING(missing);
}

// Uncompressed YUV frames that a container stores without a code (YUV4MPEG names only its
// colour space) are named by their layout, never taken for RGB.
TEST_F(RealFiles, UncompressedYuvIsNamedByItsLayout) {
  struct Case {
    const char* name;
    const char* fourcc;
    const char* codec;
    const char* subsampling;
  };
  for (const Case& c : {Case{"yuv420.y4m", "IYUV", "YUV 4:2:0 Planar", "4:2:0"},
                        Case{"yuv422.y4m", "Y42B", "YUV 4:2:2 Planar", "4:2:2"},
                        Case{"mono.y4m", "Y800", "Simple grayscale video", ""}}) {
    auto p = Probe(Media(c.name));
    TQXVideoStreamInfo v = p->vi.Video();
    EXPECT_EQ(v.FOURCC, c.fourcc) << c.name;
    EXPECT_EQ(v.Codec, c.codec) << c.name;
    EXPECT_EQ(v.Width, 160) << c.name;
    EXPECT_EQ(v.FramesCount, 25) << c.name;
    ASSERT_EQ(p->vi.Details().Streams.size(), 1u) << c.name;
    EXPECT_EQ(p->vi.Details().Streams[0].ChromaSubsampling, c.subsampling) << c.name;
  }
  EXPECT_EQ(Probe(Media("yuv420.y4m"))->vi.VideoSubType(), "IYUV");
}

// A WAV file cut short lasts as long as its data present, whatever its chunks declare: the
// science library's file holds 236 of the 4410 samples it declares, 5 ms (as MediaInfo says).
TEST_F(RealFiles, ACutShortWavLastsAsLongAsItsData) {
  int missing = ForEachCase(
      {{kScipy, "test-44100Hz-le-1ch-4bytes-early-eof.wav", "5"}, {nullptr, "cut_short.wav", "20"}},
      [](const FileCase& c, const TQXVideoInfo& vi) {
        EXPECT_EQ(OnlyAudio(vi).DurationMS, c.expected);
      });
  SKIP_IF_MISSING(missing);
}

// Lossless audio has the depth of its samples; lossy audio has none.
TEST_F(RealFiles, LosslessAudioHasTheDepthOfItsSamples) {
  int missing =
      ForEachCase({{kSonicPi, "misc_burp.flac", "24"},
                   {kSonicPi, "loop_amen.flac", "16"},
                   {nullptr, "cover24.flac", "24"},
                   {nullptr, "alac.m4a", "24"},
                   {nullptr, "wavpack.wv", "16"},
                   {nullptr, "tta.tta", "16"},
                   {nullptr, "truehd.mka", "16"},
                   {kPhone, "leaving_dreams.mkv", "0"}},
                  [](const FileCase& c, const TQXVideoInfo& vi) {
                    EXPECT_EQ(OnlyAudio(vi).BPS, c.expected);
                    // The details say the same.
                    ASSERT_EQ(vi.Details().Streams.size(), 1u);
                    EXPECT_EQ(std::to_string(vi.Details().Streams[0].BitDepth), c.expected);
                  });
  SKIP_IF_MISSING(missing);
}

// Every stream that FFmpeg decodes has a name: today's codes from the tables kept apart from the
// transcribed rows, else the decoder's own name (8SVX's planar PCM).
TEST_F(RealFiles, EveryDecodableStreamHasAName) {
  int missing = ForEachCase({{kPhone, "leaving_dreams.mkv", "Opus"},
                             {kPython, "pluck-pcm16.aiff", "PCM (signed, big-endian)"},
                             {kPython, "pluck-pcm8.au", "PCM (signed, big-endian)"},
                             {kPython, "pluck-pcm24.au", "PCM 24-bit (big-endian)"},
                             {kPython, "sndhdr.8svx", "PCM signed 8-bit planar"},
                             {nullptr, "pcm_s16be.aiff", "PCM (signed, big-endian)"},
                             {nullptr, "pcm_s8.aiff", "PCM (signed, big-endian)"},
                             {nullptr, "opus.opus", "Opus"},
                             {nullptr, "alac.m4a", "Apple Lossless (ALAC)"},
                             {nullptr, "wavpack.wv", "WavPack"},
                             {nullptr, "truehd.mka", "Dolby TrueHD"}},
                            [](const FileCase& c, const TQXVideoInfo& vi) {
                              EXPECT_EQ(OnlyAudio(vi).Codec, c.expected);
                            });
  for (const FileCase& c :
       {FileCase{nullptr, "fmp4.avi", "FFmpeg MPEG-4"}, FileCase{nullptr, "ffv1.mkv", "FFV1"},
        FileCase{nullptr, "rpza.mov", "Apple Video (Road Pizza)"}})
    EXPECT_EQ(Probe(CasePath(c))->vi.Video().Codec, c.expected) << c.name;
  SKIP_IF_MISSING(missing);
}

// Every file has a container name: the transcribed table's, today's extensions', else the
// format that the demuxer recognised, for a name without an extension or with a misleading one.
TEST_F(RealFiles, EveryFileHasAContainerName) {
  fs::path dir = fs::temp_directory_path() / ("mp-containers-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::copy_file(Media("opus.opus"), dir / "voice", fs::copy_options::overwrite_existing);
  fs::copy_file(Media("pcm16_stereo_44100.wav"), dir / "sound.dat",
                fs::copy_options::overwrite_existing);
  int missing = ForEachCase(
      {{kTagLib, "BeatThee.mp3", "MPEG Audio"},
       {kXine, "default.mpv", "MPEG Video"},
       {kPython, "pluck-pcm16.aiff", "AIFF"},
       {kPython, "pluck-pcm16.au", "AU"},
       {kPython, "sndhdr.voc", "VOC"},
       {kPython, "sndhdr.8svx", "IFF"},
       {kMime, "webm.webm", "WebM"},
       {kMime, "flv.flv", "Flash Video"},
       {kSounds, "camera-shutter.oga", "Ogg"},
       {kSonicPi, "loop_amen.flac", "FLAC"},
       {kMime, "asf.asf", "Windows Media Video (ASF)"},
       {nullptr, "truehd.mka", "Matroska"}},
      [](const FileCase& c, const TQXVideoInfo& vi) { EXPECT_EQ(vi.FileFormat(), c.expected); });
  EXPECT_EQ(Probe((dir / "voice").string())->vi.FileFormat(), "Ogg");
  EXPECT_EQ(Probe((dir / "sound.dat").string())->vi.FileFormat(), "Wave");
  // Where the extension lies, the format keeps the name's word and the details tell the
  // container that the content shows.
  fs::copy_file(Media("pcm16_stereo_44100.wav"), dir / "sound.ogg",
                fs::copy_options::overwrite_existing);
  auto lying = Probe((dir / "sound.ogg").string());
  EXPECT_EQ(lying->vi.FileFormat(), "Ogg");
  EXPECT_EQ(lying->vi.Details().Container, "wav");
  EXPECT_EQ(lying->vi.Details().ContainerName, "WAV / WAVE (Waveform Audio)");
  fs::remove_all(dir);
  SKIP_IF_MISSING(missing);
}

// Ogg keeps the Vorbis comments with their stream: a game's sound, made by a music program,
// names it (ffprobe shows the comment under the stream, none under the format).
TEST_F(RealFiles, TheCommentsOfAnOggStreamAreTheFilesTags) {
  REAL_FILE(sound, kRobots, "die.ogg");
  auto p = Probe(sound);
  const auto& tags = p->vi.Details().Tags;
  ASSERT_EQ(tags.size(), 1u);
  EXPECT_EQ(tags[0].first, "encoder");
  EXPECT_EQ(tags[0].second, "FL Studio");
  // A forensics package's Vorbis file with its artist, date and comment.
  REAL_FILE(debian, kForensics, "debian.ogg");
  auto q = Probe(debian);
  auto tag = [&q](const std::string& key) {
    for (const auto& [k, v] : q->vi.Details().Tags)
      if (k == key) return v;
    return std::string("(none)");
  };
  EXPECT_EQ(tag("artist"), "Eriberto Mota");
  EXPECT_EQ(tag("date"), "2020");
}

// A WAV cue point marks where a chapter starts and stores no end: it ends where the next one
// starts, else at the end of the file (as ffprobe says), never at FFmpeg's "no value" scaled.
TEST_F(RealFiles, ACuePointEndsAtTheNextOneOrAtTheEndOfTheFile) {
  struct Case {
    const char* name;
    size_t chapters;
    int64_t end;  // of each
  };
  int missing = 0;
  for (const Case& c : {Case{"loop.wav", 1, 4224}, Case{"sample.wav", 2, 22690}}) {
    const std::string path = CasePath({kCsound, c.name, ""});
    if (!fs::exists(path)) {
      ++missing;
      continue;
    }
    auto p = Probe(path);
    const auto& chapters = p->vi.Details().Chapters;
    ASSERT_EQ(chapters.size(), c.chapters) << c.name;
    for (const TQXChapter& ch : chapters) {
      EXPECT_EQ(ch.StartMS, 0) << c.name;
      EXPECT_EQ(ch.EndMS, c.end) << c.name;
    }
    EXPECT_EQ(OnlyAudio(p->vi).DurationMS, std::to_string(c.end)) << c.name;
  }
  SKIP_IF_MISSING(missing);
}

// A file that cannot be read says why, in a user's words.
TEST_F(RealFiles, AFileThatCannotBeReadSaysWhy) {
  int missing = 0;
  for (const FileCase& c :
       {FileCase{kScipy, "test-44100Hz-le-1ch-4bytes-early-eof-no-data.wav", "no data chunk"},
        FileCase{kScipy, "test-44100Hz-2ch-32bit-float-be.wav",
                 "format not supported: big-endian WAV"},
        FileCase{nullptr, "truncated.mp4", "no index (the file was not finished)"},
        FileCase{nullptr, "random.avi", "not a media file"},
        FileCase{nullptr, "empty.avi", "the file is empty"},
        FileCase{nullptr, "ts_like.mid", "not a media file"}}) {
    std::string path = CasePath(c);
    if (!fs::exists(path)) {
      ++missing;
      continue;
    }
    auto p = Probe(path);
    EXPECT_FALSE(p->read) << c.name;
    EXPECT_EQ(MediaReadError(path), std::string("cannot be read as media: ") + c.expected)
        << c.name;
  }
  SKIP_IF_MISSING(missing);
}

// File names are bytes: a name in Latin-1 (an old disk, a network share) is probed and checked
// like any other, through every conversion to UTF-16 and back.
TEST_F(RealFiles, NamesThatAreNotUtf8AreProbedAndPlayed) {
  fs::path dir = fs::temp_directory_path() / ("mp-names-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string name = (dir / "caf\xE9 \xFF clip.mp4").string();
  fs::copy_file(Media("mp4_h264_aac.mp4"), name, fs::copy_options::overwrite_existing);
  auto p = Probe(name);
  EXPECT_TRUE(p->read);
  EXPECT_EQ(p->vi.VideoMajorType(), "Video");
  EXPECT_EQ(p->vi.Video().Width, 320);
  QX_FILE_PLAY_ERROR error = QX_FP_FAIL;
  EXPECT_TRUE(Plays(name, &error));
  EXPECT_EQ(error, QX_FP_OK);
  EXPECT_EQ(DetectorStreams(name), 2);
  fs::remove_all(dir);
}

// Only regular files are opened, by the play check too: a FIFO would block it for good and a
// device would feed it without end. Both answer as a file that is not there, at once.
TEST_F(RealFiles, FifosAndDevicesAreNotOpened) {
  fs::path fifo = fs::temp_directory_path() / ("mp-fifo-" + std::to_string(::getpid()));
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo.string(), std::string("/dev/zero")}) {
    QX_FILE_PLAY_ERROR error = QX_FP_FAIL;
    EXPECT_FALSE(Plays(path, &error)) << path;
    EXPECT_EQ(error, QX_FP_UNKNOWN_ERROR) << path;
    auto p = Probe(path);
    EXPECT_FALSE(p->read) << path;
    EXPECT_EQ(p->vi.VideoMajorType(), "FILE NOT FOUND") << path;
  }
  fs::remove(fifo);
}

}  // namespace
