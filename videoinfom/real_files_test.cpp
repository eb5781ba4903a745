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
#include "videoinfom/file_probe.h"
#include "videoinfom/videoinfom.h"

namespace {

namespace fs = std::filesystem;

std::string Media(const std::string& name) {
  const char* dir = std::getenv("MP_TEST_MEDIA");
  return std::string(dir ? dir : "") + "/" + name;
}

// The cache that real_corpus.sh fills, by the same rule.
fs::path CorpusDir() {
  if (const char* d = std::getenv("MP_REAL_CORPUS"); d && *d) return d;
  if (const char* d = std::getenv("XDG_CACHE_HOME"); d && *d)
    return fs::path(d) / "mediaprobe" / "samples";
  const char* home = std::getenv("HOME");
  return fs::path(home ? home : "/") / ".cache" / "mediaprobe" / "samples";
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

constexpr const char* kPackages[] = {"forensics-samples-files",
                                     "golang-github-gabriel-vasile-mimetype-dev", "opencv-doc"};
constexpr const char kMime[] = "golang-github-gabriel-vasile-mimetype-dev";
constexpr const char kForensics[] = "forensics-samples-files";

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
  // declares the "variable" marker, which is no rate.
  EXPECT_GT(Probe(Media("mpeg1_in.avi"))->vi.Video().Bitrate, 0);
  EXPECT_LT(Probe(Media("mpeg1_in.avi"))->vi.Video().Bitrate, 5e6);
  EXPECT_EQ(Probe(Media("mpeg1_vbr.mpg"))->vi.Video().Bitrate, 0);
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
  EXPECT_EQ(eac3->vi.AudioStream(0)->Codec, "Microsoft Unknown Wave Format")
      << "E-AC-3 is not AC-3";

  // PCM keeps its sample size, even where the stream rather than the codec declares it.
  auto lpcm = Probe(Media("dvd_lpcm.mpg"));
  ASSERT_EQ(lpcm->vi.AudioStreamsCount(), 1);
  EXPECT_EQ(lpcm->vi.AudioStream(0)->BPS, "16");
  EXPECT_EQ(lpcm->vi.AudioStream(0)->Bitrate, "1536000");

  // A compressed codec that nothing names: no bits per sample, no rate made up from them.
  auto unknown = Probe(Media("unknown_audio.mkv"));
  ASSERT_EQ(unknown->vi.AudioStreamsCount(), 1);
  EXPECT_EQ(unknown->vi.AudioStream(0)->BPS, "0");
  EXPECT_EQ(unknown->vi.AudioStream(0)->Bitrate, "0");

  REAL_FILE(phone, kMime, "3gp.3gp");  // H.263 video, AMR-NB audio
  auto p = Probe(phone);
  EXPECT_EQ(p->vi.Video().Codec, "H.263");
  ASSERT_EQ(p->vi.AudioStreamsCount(), 1);
  EXPECT_EQ(p->vi.AudioStream(0)->Codec, "Microsoft Unknown Wave Format")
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
