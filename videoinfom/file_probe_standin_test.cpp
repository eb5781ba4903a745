// The probe against a scripted Media Detector, for what no real file shows: zero frame sizes,
// missing or short format blocks, failing reads, two video streams. Real files are probed
// through the real back end in file_probe_test.cpp.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/dshow/dshow.h"
#include "platform/vcl/exceptions.h"
#include "qx_ds_adds_for_info/fourcc.h"
#include "videoinfom/file_probe.h"
#include "videoinfom/videoinfom.h"

namespace {

// A default stream has null GUIDs, no format block and reads that all succeed, so a test sets just
// what it is about. With a null format GUID the probe ends in its "Unknown" format branch.
struct ScriptedStream {
  GUID major = GUID_NULL, sub = GUID_NULL, format = GUID_NULL;
  std::vector<uint8_t> block;
  // One result per detector call that the probe makes for a stream. The probe compares each with
  // S_OK, so a success code such as S_FALSE also makes it skip that read.
  HRESULT selectHr = S_OK, typeHr = S_OK, lengthHr = S_OK, rateHr = S_OK;
  double length = 0, rate = 0;
};

struct Script {
  HRESULT openHr = S_OK, countHr = S_OK;
  std::vector<ScriptedStream> streams;
  int alive = 0;  // Media Detectors not yet released
};
// Global because CoCreateInstance makes the detector and leaves a test no way to pass it anything.
// Detectors read the script at each call, so a test may change it between two reads.
Script g_script;

// Plays g_script back through IMediaDet. The order of calls matters as with a real detector:
// put_CurrentStream picks the stream that the later type, length and rate calls answer for.
class ScriptedDet final : public ComObject<IMediaDet> {
 public:
  ScriptedDet() { ++g_script.alive; }
  ~ScriptedDet() override { --g_script.alive; }
  HRESULT put_Filename(LPCOLESTR) override { return g_script.openHr; }
  // The count is stored even when countHr is a failure, so a probe that ignored the result would
  // go on to read the streams.
  HRESULT get_OutputStreams(int32_t* n) override {
    *n = static_cast<int32_t>(g_script.streams.size());
    return g_script.countHr;
  }
  HRESULT get_CurrentStream(int32_t* i) override {
    *i = cur_;
    return S_OK;
  }
  HRESULT put_CurrentStream(int32_t i) override {
    // at() throws for an index outside the script, which keeps cur_ valid for the unchecked access
    // in S(). A refused selection leaves cur_ on the stream before.
    if (g_script.streams.at(static_cast<size_t>(i)).selectHr != S_OK) return E_INVALIDARG;
    cur_ = i;
    return S_OK;
  }
  HRESULT get_StreamType(GUID* g) override {
    *g = S().major;
    return S_OK;
  }
  HRESULT get_StreamMediaType(AM_MEDIA_TYPE* mt) override {
    if (S().typeHr != S_OK) return S().typeHr;
    *mt = AM_MEDIA_TYPE{};
    mt->majortype = S().major;
    mt->subtype = S().sub;
    mt->formattype = S().format;
    // An empty block leaves cbFormat 0 and pbFormat null, the form in which a media type has no
    // format. Otherwise the block must come from the COM task allocator, because whoever releases
    // the media type frees it with CoTaskMemFree.
    if (!S().block.empty()) {
      mt->cbFormat = static_cast<ULONG>(S().block.size());
      mt->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(mt->cbFormat));
      std::memcpy(mt->pbFormat, S().block.data(), mt->cbFormat);
    }
    return S_OK;
  }
  // The value is written even when the call reports failure, so that a test can tell whether the
  // probe wrongly picks it up.
  HRESULT get_StreamLength(double* v) override {
    *v = S().length;
    return S().lengthHr;
  }
  HRESULT get_FrameRate(double* v) override {
    *v = S().rate;
    return S().rateHr;
  }

 private:
  const ScriptedStream& S() const { return g_script.streams[static_cast<size_t>(cur_)]; }
  int32_t cur_ = 0;
};

// The raw bytes of a format record, as a media type carries them. T must be trivially copyable. A
// test can then shorten the vector to script a truncated block.
template <class T>
std::vector<uint8_t> Bytes(const T& v) {
  std::vector<uint8_t> b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}

// Packs four characters with the first in the lowest byte, the usual FOURCC order: "XVID" becomes
// 0x44495658. The array reference of five chars, four and the closing zero, rejects literals of
// another length at compile time.
uint32_t Code(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

// A VIDEOINFOHEADER stream. The subtype and the compression code are deliberately independent:
// YUY2 feeds the type name, while fourcc feeds FOURCC and Codec.
ScriptedStream Video(int32_t w, int32_t h, double length = 10, double rate = 25,
                     uint32_t fourcc = Code("XVID"), uint32_t bitrate = 800000) {
  VIDEOINFOHEADER vih{};
  vih.dwBitRate = bitrate;
  vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih.bmiHeader.biWidth = w;
  vih.bmiHeader.biHeight = h;
  vih.bmiHeader.biCompression = fourcc;
  ScriptedStream s;
  s.major = MEDIATYPE_Video;
  s.sub = MEDIASUBTYPE_YUY2;
  s.format = FORMAT_VideoInfo;
  s.block = Bytes(vih);
  s.length = length;
  s.rate = rate;
  return s;
}

ScriptedStream Video2(int32_t w, int32_t h, uint32_t ax, uint32_t ay) {
  VIDEOINFOHEADER2 vih{};
  vih.dwBitRate = 5000000;
  vih.dwPictAspectRatioX = ax;
  vih.dwPictAspectRatioY = ay;
  vih.bmiHeader.biWidth = w;
  vih.bmiHeader.biHeight = h;
  vih.bmiHeader.biCompression = Code("H264");
  // Takes the major type, subtype, length and rate from Video, then replaces format and block
  // together: the probe chooses the record type by the format GUID, so the two must agree.
  ScriptedStream s = Video(w, h);
  s.format = FORMAT_VideoInfo2;
  s.block = Bytes(vih);
  return s;
}

// An avgBytes of 0 means that no byte rate is declared, which sends the probe to the sample layout
// for uncompressed tags. The default length, 3600 + 120 + 5.4 seconds, is long enough to need the
// hour form.
ScriptedStream Audio(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
                     uint32_t avgBytes, double length = 3725.4) {
  WAVEFORMATEX wf{};
  wf.wFormatTag = tag;
  wf.nChannels = channels;
  wf.nSamplesPerSec = rate;
  wf.wBitsPerSample = bits;
  wf.nAvgBytesPerSec = avgBytes;
  ScriptedStream s;
  s.major = MEDIATYPE_Audio;
  s.sub = MEDIASUBTYPE_PCM;
  s.format = FORMAT_WaveFormatEx;
  s.block = Bytes(wf);
  s.length = length;
  return s;
}

// Puts ScriptedDet in the Media Detector's place, so that QXGetVideoInfo runs unchanged against
// g_script.
class ProbeStandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitialize(nullptr);
    CoRegisterClass(CLSID_MediaDet, CreateComInstance<ScriptedDet>);
    // The tests share one process and this global, so a script left by an earlier test has to go
    // before the next detector is created.
    g_script = Script{};
    // The process id and the test name keep test runs in parallel from sharing a folder.
    dir_ = std::filesystem::temp_directory_path() /
           ("probe-standin-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    file_ = (dir_ / "clip.avi").string();
    // The probe insists on an existing regular file before it creates a detector. The content does
    // not matter, since ScriptedDet ignores the name it is given; the .avi extension gives the
    // "AVI" format.
    std::ofstream(file_) << "scripted";
  }
  void TearDown() override {
    EXPECT_EQ(g_script.alive, 0) << "the Media Detector must be released on every path";
    CoUnregisterClass(CLSID_MediaDet);
    std::filesystem::remove_all(dir_);
    CoUninitialize();
  }
  std::filesystem::path dir_;
  std::string file_;
  // One record serves all reads of a test. A read empties the stream lists, but video fields that
  // it does not write keep their earlier values, and several tests rely on that.
  TQXVideoInfo vi_{nullptr};

  // TQXVideoInfo::ReadInfo swallows exceptions and returns nothing. Tests that need the result or
  // the exception call QXGetVideoInfo directly.
  void ReadInfo(const std::string& path) {
    vi_.SetFileName(path);
    vi_.ReadInfo();
  }
};

TEST_F(ProbeStandIn, SquarePixelVideoFillsTheWholeRecord) {
  g_script.streams = {Video(640, 480, 59.9, 25)};
  ReadInfo(file_);
  TQXVideoStreamInfo v = vi_.Video();
  EXPECT_EQ(vi_.FileFormat(), "AVI");
  EXPECT_EQ(vi_.VideoMajorType(), "Video");
  EXPECT_EQ(vi_.VideoSubType(), "YUY2");
  // The text truncates 59.9 to whole seconds, while the milliseconds are rounded from the full
  // value.
  EXPECT_EQ(v.Duration, "00:59");
  EXPECT_EQ(v.DurationMS, "59900");
  EXPECT_EQ(v.Width, 640);
  EXPECT_EQ(v.Height, 480);
  EXPECT_EQ(v.FrameRate, 25);
  EXPECT_EQ(v.FramesCount, 1498) << "1497.5 rounds half to even";
  EXPECT_EQ(v.FOURCC, "XVID");
  EXPECT_NE(v.Codec, "Unknown Codec");
  EXPECT_EQ(v.Bitrate, 800000);
  // For i of 1, 2 and 3 the matching j would be 0.75, 1.5 and 2.25, so 4:3 is the first whole pair
  // that fits.
  EXPECT_EQ(v.AspectRatio, "4:3");
  EXPECT_EQ(v.AspectX, 4);
  EXPECT_EQ(v.AspectY, 3);
  EXPECT_DOUBLE_EQ(v.AspectRatioValue, 640.0 / 480.0);
}

// 1366 / 768 is about 1.7786; 16:9 comes to 99.95 % of it, outside the 99.98 to 100.02 window.
// With no pair found the text becomes empty, but AspectX and AspectY are not written and stay at
// the first stream's 4:3.
TEST_F(ProbeStandIn, UnmatchedAndNegativeFrameSizesKeepTheEarlierAspect) {
  g_script.streams = {Video(640, 480), Video(1366, 768)};
  ReadInfo(file_);
  TQXVideoStreamInfo v = vi_.Video();
  EXPECT_EQ(v.Width, 1366) << "the second video stream wins";
  EXPECT_EQ(v.AspectRatio, "");
  EXPECT_EQ(v.AspectX, 4);
  EXPECT_EQ(v.AspectY, 3);

  // A negative height gives a ratio of about -1.33, for which the pair search returns empty text
  // at once, without an error.
  g_script.streams = {Video(320, -240)};
  ReadInfo(file_);
  v = vi_.Video();
  EXPECT_EQ(v.Height, -240);
  EXPECT_LT(v.AspectRatioValue, 0);
  EXPECT_EQ(v.AspectRatio, "");
}

// Size, length and rate are written before the aspect step divides by the height, so the failing
// stream leaves those behind, and the exception ends the loop over the streams.
TEST_F(ProbeStandIn, ZeroHeightOrWidthEndsTheProbeWithAnArithmeticError) {
  g_script.streams = {Video(640, 480), Video(320, 0, 5), Audio(1, 2, 44100, 16, 176400)};
  ReadInfo(file_);  // never raises
  TQXVideoStreamInfo v = vi_.Video();
  EXPECT_EQ(v.Width, 320);
  EXPECT_EQ(v.Height, 0);
  EXPECT_EQ(v.Duration, "00:05");
  EXPECT_EQ(v.AspectRatio, "4:3") << "written before the failing step, by the first stream";
  EXPECT_EQ(vi_.AudioStreamsCount(), 0) << "streams after the failure are not examined";
  EXPECT_THROW(QXGetVideoInfo(file_, vi_), EMathError);

  // A width of 0 gets through the division and fails one step later, when GetAspectFromResolution
  // refuses a ratio of 0. The ratio is stored only after that call, so the first stream's value
  // remains.
  g_script.streams = {Video(640, 480), Video(0, 240)};
  EXPECT_THROW(QXGetVideoInfo(file_, vi_), EMathError);
  v = vi_.Video();
  EXPECT_EQ(v.Width, 0);
  EXPECT_EQ(v.AspectX, 4);
  EXPECT_DOUBLE_EQ(v.AspectRatioValue, 640.0 / 480.0);
}

// The frame size alone would give 720 / 576, or 5:4; the block's own 16 and 9 are used instead.
TEST_F(ProbeStandIn, PictureAspectOfVideoInfo2WinsOverTheFrameSize) {
  g_script.streams = {Video2(720, 576, 16, 9)};
  ReadInfo(file_);
  TQXVideoStreamInfo v = vi_.Video();
  EXPECT_EQ(v.AspectRatio, "16:9");
  EXPECT_EQ(v.AspectX, 16);
  EXPECT_DOUBLE_EQ(v.AspectRatioValue, 16.0 / 9.0);
  EXPECT_EQ(v.FOURCC, "H264");
  EXPECT_EQ(v.Bitrate, 5000000);

  g_script.streams = {Video2(720, 576, 4, 0)};
  ReadInfo(file_);
  v = vi_.Video();
  EXPECT_EQ(v.AspectRatioValue, 0) << "a zero denominator only zeroes the value";
  EXPECT_EQ(v.AspectRatio, "4:0");
}

TEST_F(ProbeStandIn, MpegVideoNamesTheCodecByItsCodeAndLeavesFourCC) {
  // This first read plants "XVID" in FOURCC, so that the MPEG reads below can show that they leave
  // it as it was.
  g_script.streams = {Video(640, 480, 1, 25, Code("XVID"))};
  ReadInfo(file_);
  MPEG2VIDEOINFO m2{};
  m2.hdr.bmiHeader.biWidth = 720;
  m2.hdr.bmiHeader.biHeight = 576;
  m2.hdr.bmiHeader.biCompression = Code("mpg2");
  m2.hdr.dwPictAspectRatioX = 16;  // not read: the frame size gives the ratio
  m2.hdr.dwPictAspectRatioY = 9;
  m2.hdr.dwBitRate = 9000;
  // Only the major type, subtype, length and rate of this stream count; its 1 x 1 block is
  // replaced below.
  ScriptedStream s = Video(1, 1);
  s.format = FORMAT_MPEG2Video;
  s.block = Bytes(m2);
  g_script.streams = {s};
  ReadInfo(file_);
  TQXVideoStreamInfo v = vi_.Video();
  EXPECT_EQ(v.Codec, "mpg2");
  EXPECT_EQ(v.FOURCC, "XVID");
  EXPECT_EQ(v.AspectRatio, "5:4");
  EXPECT_EQ(v.Bitrate, 9000);

  MPEG1VIDEOINFO m1{};
  m1.hdr.bmiHeader.biWidth = 352;
  m1.hdr.bmiHeader.biHeight = 288;
  s.format = FORMAT_MPEGVideo;
  s.block = Bytes(m1);
  g_script.streams = {s};
  ReadInfo(file_);
  v = vi_.Video();
  EXPECT_EQ(v.Codec, "RGB") << "code 0 is the bitmap constant";
  EXPECT_EQ(v.AspectRatio, "11:9");
}

TEST_F(ProbeStandIn, AudioStreamsAreAppendedInOrderWithBitsPerSecond) {
  g_script.streams = {Audio(0x0001, 2, 44100, 16, 0), Audio(0x0055, 2, 48000, 0, 16000, 59.9),
                      Audio(0x00FF, 6, 48000, 0, 0)};
  ReadInfo(file_);
  ReadInfo(file_);  // a second read replaces, not appends
  ASSERT_EQ(vi_.AudioStreamsCount(), 3);
  const TQXAudioStreamInfo* pcm = vi_.AudioStream(0);
  EXPECT_EQ(pcm->Codec, "Microsoft PCM Format");
  EXPECT_EQ(pcm->SampleRate, "44100");
  // No byte rate is declared, so the layout gives it: 16 bits x 44100 samples x 2 channels =
  // 1411200.
  EXPECT_EQ(pcm->Bitrate, "1411200");
  EXPECT_EQ(pcm->BPS, "16");
  EXPECT_EQ(pcm->Channels, "2");
  // 3725 seconds are 62 whole minutes and 5 seconds, and 62 minutes are 1 hour and 2 minutes.
  EXPECT_EQ(pcm->Duration, "01:02:05");
  EXPECT_EQ(pcm->DurationMS, "3725400");
  EXPECT_EQ(pcm->CodecInfo, "");
  EXPECT_EQ(vi_.AudioStream(1)->Bitrate, "128000") << "the declared byte rate";
  EXPECT_EQ(vi_.AudioStream(1)->BPS, "0");
  EXPECT_EQ(vi_.AudioStream(1)->Duration, "00:59");
  // Tag 0x00FF is not among the uncompressed ones and declares no byte rate, so nothing is
  // computed.
  EXPECT_EQ(vi_.AudioStream(2)->Bitrate, "0");
  EXPECT_EQ(vi_.AudioMajorType(), "Audio");
  EXPECT_EQ(vi_.AudioSubType(), "PCM");
  EXPECT_EQ(vi_.Video().Duration, "") << "no video stream: Video untouched";
}

// PCMWAVEFORMAT, the 16-byte block of older WAV writers, is a wave block without cbSize. A
// compressed tag gets no bit rate from its sample layout: only a declared one, else 0.
TEST_F(ProbeStandIn, SixteenByteWaveBlocksAreReadAndCompressedAudioDeclaresItsRate) {
  // Mono at 22050 Hz and 16 bits gives 352800 bits per second. Cutting the block to 16 bytes drops
  // just cbSize.
  ScriptedStream pcm16 = Audio(0x0001, 1, 22050, 16, 0);
  pcm16.block.resize(16);
  ScriptedStream short15 = Audio(0x0001, 1, 22050, 16, 0);
  short15.block.resize(15);
  ScriptedStream compressed = Audio(0x0161, 1, 44100, 32, 0);
  ScriptedStream declared = Audio(0x0161, 1, 44100, 32, 4000);
  g_script.streams = {pcm16, short15, compressed, declared};
  ReadInfo(file_);
  // The 15-byte stream adds no entry, so the compressed stream moves up to index 1 and the
  // declared one, 4000 x 8 = 32000, to index 2.
  ASSERT_EQ(vi_.AudioStreamsCount(), 3) << "15 bytes hold no wave format";
  EXPECT_EQ(vi_.AudioStream(0)->SampleRate, "22050");
  EXPECT_EQ(vi_.AudioStream(0)->Bitrate, "352800");
  EXPECT_EQ(vi_.AudioStream(0)->BPS, "16");
  EXPECT_EQ(vi_.AudioStream(1)->Bitrate, "0") << "not 1411200";
  EXPECT_EQ(vi_.AudioStream(2)->Bitrate, "32000");
}

// The streams drop out at different steps: the unselectable and untyped ones before their type
// names are written, the others after, when their format block is found missing or too short.
TEST_F(ProbeStandIn, MissingOrShortBlocksAndFailedReadsAreSkipped) {
  ScriptedStream noBlock = Audio(1, 2, 44100, 16, 0);
  noBlock.block.clear();
  ScriptedStream shortBlock = Audio(1, 2, 44100, 16, 0);
  shortBlock.block.resize(10);  // less than a WAVEFORMATEX: never read past its end
  ScriptedStream unselectable = Audio(1, 2, 44100, 16, 0);
  unselectable.selectHr = E_FAIL;
  ScriptedStream untyped = Audio(1, 2, 44100, 16, 0);
  untyped.typeHr = S_FALSE;  // only S_OK counts
  ScriptedStream videoNoBlock = Video(1, 1, 7);
  videoNoBlock.block.clear();
  g_script.streams = {noBlock, shortBlock, unselectable, untyped, videoNoBlock};
  ReadInfo(file_);
  EXPECT_EQ(vi_.AudioStreamsCount(), 0);
  EXPECT_EQ(vi_.Video().Duration, "00:07") << "the length is read before the block is looked at";
  EXPECT_EQ(vi_.Video().Width, 0);
}

TEST_F(ProbeStandIn, AFailedLengthReadKeepsTheLastLengthForTheFrameCount) {
  // The detector still hands out 99 with the failure. Using it would give 990 frames, and
  // forgetting the first stream's length would give 0.
  ScriptedStream second = Video(640, 480, 99, 10);
  second.lengthHr = E_FAIL;
  g_script.streams = {Video(320, 240, 2, 25), second};
  ReadInfo(file_);
  TQXVideoStreamInfo v = vi_.Video();
  EXPECT_EQ(v.Duration, "00:02");
  EXPECT_EQ(v.FramesCount, 20) << "2 s from the first stream at 10 fps";
}

// The name tables choose the field, not the kind of stream: the analog video type lands in
// AudioMajorType, and the float subtype in OtherSubType.
TEST_F(ProbeStandIn, TypeNamesGoToTheFieldsTheTablesName) {
  ScriptedStream sub;
  sub.major = MEDIATYPE_Text;
  sub.sub = MakeGuid("{01234567-89AB-CDEF-0123-456789ABCDEF}");
  ScriptedStream analog = sub;
  analog.major = MEDIATYPE_AnalogVideo;
  analog.sub = MEDIASUBTYPE_IEEE_FLOAT;
  ScriptedStream odd = sub;
  odd.major = MakeGuid("{01234567-89AB-CDEF-0123-456789ABCDEF}");
  // Order matters, as later streams overwrite shared fields: odd replaces the "Text" of sub, and
  // analog its subtype name. That is why sub is read again alone below.
  g_script.streams = {Video(640, 480), sub, odd, analog};
  ReadInfo(file_);
  EXPECT_EQ(vi_.Video().OtherFormatType, "Unknown") << "subtitles have no format type";
  EXPECT_EQ(vi_.AudioMajorType(), "Analogvideo");
  EXPECT_EQ(vi_.VideoMajorType(), "Video");
  EXPECT_EQ(vi_.OtherMajorType(), "Unknown");
  EXPECT_EQ(vi_.OtherSubType(), "IEEE FLOAT");
  g_script.streams = {sub};
  ReadInfo(file_);
  // The odd capital and the trailing space are part of the table's text, and the comparison is
  // exact.
  EXPECT_EQ(vi_.OtherSubType(), "UnKnown ");
  EXPECT_EQ(vi_.OtherMajorType(), "Text");
}

TEST_F(ProbeStandIn, FailuresOfTheFrameworkShowInTheFieldsOnly) {
  g_script.openHr = E_FAIL;
  ReadInfo(file_);
  EXPECT_EQ(vi_.VideoMajorType(), "ERROR");
  // The format comes from the extension before the detector is asked to open the file, so it
  // survives the failure.
  EXPECT_EQ(vi_.FileFormat(), "AVI");
  EXPECT_FALSE(QXGetVideoInfo(file_, vi_));

  g_script.openHr = S_OK;
  g_script.countHr = E_FAIL;
  g_script.streams = {Video(640, 480)};
  EXPECT_TRUE(QXGetVideoInfo(file_, vi_));
  EXPECT_EQ(vi_.Video().Width, 0);

  // With the class unregistered CoCreateInstance fails, which the probe reports as true, having
  // filled only what the extension tells.
  CoUnregisterClass(CLSID_MediaDet);
  std::string mpeg = (dir_ / "clip.mpeg").string();
  std::ofstream(mpeg) << "x";
  EXPECT_TRUE(QXGetVideoInfo(mpeg, vi_)) << "no Media Detector: nothing to report";
  EXPECT_EQ(vi_.FileFormat(), "MPEG 1/2");
}

TEST_F(ProbeStandIn, MissingFilesAndFoldersChangeOnlyVideoMajorType) {
  g_script.streams = {Video(640, 480)};
  ReadInfo(file_);
  ASSERT_EQ(vi_.FileFormat(), "AVI");
  // An empty path, a name that does not exist and a folder all fail the regular-file check, which
  // returns before the format or the video fields are touched.
  for (const std::string& path : {std::string(), (dir_ / "none.mkv").string(), dir_.string()}) {
    EXPECT_FALSE(QXGetVideoInfo(path, vi_)) << path;
    EXPECT_EQ(vi_.VideoMajorType(), "FILE NOT FOUND");
    EXPECT_EQ(vi_.FileFormat(), "AVI");
    EXPECT_EQ(vi_.Video().Width, 640);
  }
  // Unlike the direct calls above, ReadInfo empties the stream lists before it probes, even for a
  // missing file.
  ReadInfo("");
  EXPECT_EQ(vi_.AudioStreamsCount(), 0);
  EXPECT_EQ(vi_.VideoMajorType(), "FILE NOT FOUND");
}

}  // namespace
