// The Media Detector on real files made by tests/media/make_media.sh, through the real demuxers.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/mem.h>
}

#include "backends/ffmpeg/av_file.h"
#include "backends/ffmpeg/test_media.h"
#include "platform/dshow/dshow.h"
#include "platform/dshow/filter_base.h"
#include "tests/support/test_support.h"

namespace mp::ffmpeg::testing {
namespace {

// What the detector says about one stream.
struct Stream {
  // Filled by get_StreamMediaType; the format block it points to belongs to this object.
  AM_MEDIA_TYPE mt{};
  // Kept beside the values, because a failing length or rate is a valid answer for some streams.
  HRESULT lengthHr = E_FAIL, fpsHr = E_FAIL;
  double length = 0, fps = 0;
  // Frees the format block. A plain copy of a Stream would share that block and free it twice,
  // which is why Streams holds pointers.
  ~Stream() { FreeMediaType(mt); }

  // Views the format block as the given record. `least` is the number of bytes that must be there:
  // records that end in a variable-length array may be stored shorter than their sizeof, so their
  // tests pass the offset of that array. The reference points into mt and dies with the Stream, so
  // it must not be used after the list is assigned anew.
  template <class Block>
  const Block& As(size_t least = sizeof(Block)) const {
    EXPECT_GE(mt.cbFormat, least);
    EXPECT_NE(mt.pbFormat, nullptr);
    return *reinterpret_cast<const Block*>(mt.pbFormat);
  }
  const BITMAPINFOHEADER& Bmi() const {
    // The MPEG-1 block begins with a VIDEOINFOHEADER, so both formats can be read through it. The
    // MPEG-2 block begins with a VIDEOINFOHEADER2 in the same way, which the fall-through case
    // relies on.
    if (mt.formattype == FORMAT_VideoInfo || mt.formattype == FORMAT_MPEGVideo)
      return As<VIDEOINFOHEADER>().bmiHeader;
    return As<VIDEOINFOHEADER2>().bmiHeader;
  }
  const WAVEFORMATEX& Wave() const { return As<WAVEFORMATEX>(); }
};
using Streams = std::vector<std::unique_ptr<Stream>>;

// Gives each test a fresh detector, made through COM by its class ID as a client would make it.
class MediaDetTest : public BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    ASSERT_EQ(CoCreateInstance(CLSID_MediaDet, nullptr, CLSCTX_INPROC, IID_IMediaDet,
                               reinterpret_cast<void**>(det_.ReleaseAndGetAddressOf())),
              S_OK);
  }
  // The detector is released before the base class takes down what it set up.
  void TearDown() override {
    det_ = nullptr;
    BackendTest::TearDown();
  }

  HRESULT Open(const std::string& path) { return det_->put_Filename(Utf8ToUtf16(path).c_str()); }

  // Opens a test file and reads every stream.
  Streams Probe(const std::string& name) {
    Streams out;
    EXPECT_EQ(Open(MediaPath(name)), S_OK) << name;
    // Starts at -1 so that the loop below does not run if the count cannot be read.
    int32_t count = -1;
    EXPECT_EQ(det_->get_OutputStreams(&count), S_OK);
    for (int32_t i = 0; i < count; ++i) {
      auto s = std::make_unique<Stream>();
      // The selection is state of the detector: the queries that follow all refer to this stream.
      EXPECT_EQ(det_->put_CurrentStream(i), S_OK);
      EXPECT_EQ(det_->get_StreamMediaType(&s->mt), S_OK);
      // The codes are stored, not checked, because the frame rate of an audio stream is expected
      // to fail; each test judges them itself.
      s->lengthHr = det_->get_StreamLength(&s->length);
      s->fpsHr = det_->get_FrameRate(&s->fps);
      out.push_back(std::move(s));
    }
    return out;
  }

  ComPtr<IMediaDet> det_;
};

TEST_F(MediaDetTest, AviWithXvidAndPcmKeepsTheStoredHeaders) {
  Streams s = Probe("avi_xvid_pcm.avi");
  ASSERT_EQ(s.size(), 2u);
  const Stream& v = *s[0];
  EXPECT_EQ(v.mt.majortype, MEDIATYPE_Video);
  EXPECT_EQ(v.mt.subtype, SubtypeFromCode(Fourcc("XVID")));
  EXPECT_EQ(v.mt.formattype, FORMAT_VideoInfo);
  const auto& vih = v.As<VIDEOINFOHEADER>();
  EXPECT_EQ(vih.bmiHeader.biCompression, Fourcc("XVID"));
  EXPECT_EQ(vih.bmiHeader.biWidth, 320);
  EXPECT_EQ(vih.bmiHeader.biHeight, 240);
  EXPECT_GT(vih.dwBitRate, 0u);
  // In units of 100 ns: 10,000,000 / 25 frames a second = 400,000.
  EXPECT_EQ(vih.AvgTimePerFrame, 400000);
  EXPECT_EQ(v.lengthHr, S_OK);
  EXPECT_DOUBLE_EQ(v.length, 2.0);
  EXPECT_EQ(v.fpsHr, S_OK);
  EXPECT_DOUBLE_EQ(v.fps, 25.0);

  const Stream& a = *s[1];
  EXPECT_EQ(a.mt.majortype, MEDIATYPE_Audio);
  EXPECT_EQ(a.mt.subtype, MEDIASUBTYPE_PCM);
  EXPECT_EQ(a.mt.formattype, FORMAT_WaveFormatEx);
  EXPECT_EQ(a.Wave().wFormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(a.Wave().nChannels, 2);
  EXPECT_EQ(a.Wave().nSamplesPerSec, 44100u);
  EXPECT_EQ(a.Wave().wBitsPerSample, 16);
  // 44,100 samples × 2 channels × 2 bytes = 176,400.
  EXPECT_EQ(a.Wave().nAvgBytesPerSec, 176400u);
  EXPECT_EQ(a.lengthHr, S_OK);
  // A tolerance, where the video's length is compared exactly: audio need not end on the same
  // instant as the last picture.
  EXPECT_NEAR(a.length, 2.0, 0.05);
  EXPECT_NE(a.fpsHr, S_OK) << "audio has no frame rate";
}

TEST_F(MediaDetTest, WavFilesGiveTheirStoredWaveFormat) {
  Streams s = Probe("pcm16_stereo_44100.wav");
  ASSERT_EQ(s.size(), 1u);
  const WAVEFORMATEX& w = s[0]->Wave();
  EXPECT_EQ(s[0]->mt.subtype, MEDIASUBTYPE_PCM);
  EXPECT_EQ(w.wFormatTag, 1);
  EXPECT_EQ(w.wBitsPerSample, 16);
  EXPECT_EQ(w.nChannels, 2);
  EXPECT_EQ(w.nSamplesPerSec, 44100u);
  EXPECT_EQ(w.nAvgBytesPerSec, 176400u);
  // One sample of both channels: 2 × 16 / 8 = 4 bytes.
  EXPECT_EQ(w.nBlockAlign, 4);
  EXPECT_DOUBLE_EQ(s[0]->length, 2.0);

  // More than two channels or 16 bits: the file stores the extensible form, and it stays.
  s = Probe("pcm24_6ch_48000.wav");
  ASSERT_EQ(s.size(), 1u);
  const auto& x = s[0]->As<WAVEFORMATEXTENSIBLE>();
  EXPECT_EQ(s[0]->mt.subtype, MEDIASUBTYPE_PCM) << "the sub-format is the subtype";
  EXPECT_EQ(x.Format.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
  EXPECT_EQ(x.Format.nChannels, 6);
  EXPECT_EQ(x.Format.nSamplesPerSec, 48000u);
  EXPECT_EQ(x.Format.wBitsPerSample, 24);
  // 48,000 samples × 6 channels × 3 bytes = 864,000.
  EXPECT_EQ(x.Format.nAvgBytesPerSec, 864000u);
  // The bytes that the extensible form adds to WAVEFORMATEX: 2 for the valid bits, 4 for the
  // channel mask and 16 for the sub-format GUID.
  EXPECT_EQ(x.Format.cbSize, 22);
  EXPECT_EQ(x.SubFormat, MEDIASUBTYPE_PCM);
  EXPECT_DOUBLE_EQ(s[0]->length, 2.0);
}

// FFmpeg allocates what a tag declares before it reads it. With its allocations bounded, a
// 4 KB WAV whose INFO title claims 2 GB reads as the WAV it is, without taking 2 GB, and a
// request of that size is refused outright.
TEST_F(MediaDetTest, ATagThatClaimsGigabytesIsNotAllocated) {
  // The false size must cost only the tag: the stream's type, rate and length are still read.
  Streams s = Probe("huge_info.wav");
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0]->mt.subtype, MEDIASUBTYPE_PCM);
  EXPECT_EQ(s[0]->Wave().nSamplesPerSec, 8000u);
  EXPECT_NEAR(s[0]->length, 0.25, 0.01);
  // Asks FFmpeg's allocator directly, which shows that the bound holds for the whole process and
  // not just for this file. The file is opened first, so the bound is in place by now.
  void* block = av_malloc(size_t{0x7FFFFF01});
  EXPECT_EQ(block, nullptr);
  // av_free accepts null, so this is right whether or not the expectation held.
  av_free(block);
  // The other side of the bound: half of the limit must still be granted, or the limit would break
  // large files.
  block = av_malloc(kMaxFfmpegAllocation / 2);
  EXPECT_NE(block, nullptr) << "a large block a real file may need";
  av_free(block);
}

// MP4 and QuickTime store their own codes (avc1); AAC gets its usual tag and, being lossy, no
// bit depth.
TEST_F(MediaDetTest, Mp4AndMovCarryTheContainerCodeAndAacTag) {
  for (const char* name : {"mp4_h264_aac.mp4", "mov_h264_aac.mov"}) {
    SCOPED_TRACE(name);
    Streams s = Probe(name);
    ASSERT_EQ(s.size(), 2u);
    const Stream& v = *s[0];
    EXPECT_EQ(v.mt.majortype, MEDIATYPE_Video);
    EXPECT_EQ(v.mt.formattype, FORMAT_VideoInfo);
    // The subtype is made from the same code that biCompression carries, so the two must agree.
    EXPECT_EQ(v.mt.subtype, SubtypeFromCode(Fourcc("avc1")));
    EXPECT_EQ(v.Bmi().biCompression, Fourcc("avc1"));
    EXPECT_EQ(v.Bmi().biWidth, 320);
    EXPECT_EQ(v.Bmi().biHeight, 240);
    EXPECT_GT(v.As<VIDEOINFOHEADER>().dwBitRate, 0u);
    EXPECT_DOUBLE_EQ(v.length, 2.0);
    EXPECT_DOUBLE_EQ(v.fps, 25.0);

    const Stream& a = *s[1];
    EXPECT_EQ(a.mt.subtype, SubtypeFromCode(0x00FF));
    EXPECT_EQ(a.Wave().wFormatTag, 0x00FF);
    EXPECT_EQ(a.Wave().wBitsPerSample, 0);
    EXPECT_EQ(a.Wave().nChannels, 2);
    EXPECT_EQ(a.Wave().nSamplesPerSec, 44100u);
    EXPECT_GT(a.Wave().nAvgBytesPerSec, 0u);
    EXPECT_GT(a.Wave().cbSize, 0) << "AudioSpecificConfig follows the record";
    EXPECT_NEAR(a.length, 2.0, 0.05);
  }
}

TEST_F(MediaDetTest, MatroskaStreamsWithoutOwnLengthsTakeTheContainers) {
  Streams s = Probe("mkv_h264_2vorbis_sub.mkv");
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0]->mt.subtype, SubtypeFromCode(Fourcc("H264")));
  EXPECT_EQ(s[0]->Bmi().biCompression, Fourcc("H264"));
  EXPECT_DOUBLE_EQ(s[0]->fps, 25.0);
  // The two audio tracks differ in sample rate, so a mix-up of their order would show. They are
  // streams 1 and 2, hence the index i - 1.
  const unsigned rates[] = {44100, 48000};
  for (int i : {1, 2}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(s[i]->mt.majortype, MEDIATYPE_Audio);
    EXPECT_EQ(s[i]->Wave().wFormatTag, 0x674F);
    EXPECT_EQ(s[i]->Wave().nSamplesPerSec, rates[i - 1]);
    EXPECT_EQ(s[i]->Wave().nChannels, 2);
    EXPECT_EQ(s[i]->Wave().wBitsPerSample, 0);
  }
  const Stream& t = *s[3];
  // A text stream has a major type but no format block: the size is 0 and the pointer null, so
  // As() must not be used on it.
  EXPECT_EQ(t.mt.majortype, MEDIATYPE_Text);
  EXPECT_EQ(t.mt.formattype, GUID_NULL);
  EXPECT_EQ(t.mt.cbFormat, 0u);
  EXPECT_EQ(t.mt.pbFormat, nullptr);
  // All four streams must give a length, the subtitles included, and each must be close to the
  // file's 2 seconds.
  for (const auto& st : s) {
    EXPECT_EQ(st->lengthHr, S_OK);
    EXPECT_NEAR(st->length, 2.0, 0.01);
  }
}

TEST_F(MediaDetTest, MpegProgramStreamGivesMpeg2BlockAndMpegAudioPayload) {
  Streams s = Probe("ps_mpeg2_mp2.mpg");
  ASSERT_EQ(s.size(), 2u);
  const Stream& v = *s[0];
  EXPECT_EQ(v.mt.subtype, MEDIASUBTYPE_MPEG2_VIDEO);
  EXPECT_EQ(v.mt.formattype, FORMAT_MPEG2Video);
  // The record ends in the sequence header, whose real length is in cbSequenceHeader, so only the
  // part before it is demanded as a minimum.
  const auto& m2 = v.As<MPEG2VIDEOINFO>(offsetof(MPEG2VIDEOINFO, dwSequenceHeader));
  EXPECT_EQ(m2.hdr.bmiHeader.biWidth, 320);
  EXPECT_EQ(m2.hdr.bmiHeader.biHeight, 240);
  // Square pixels here, so the picture's aspect is that of its size: 320:240 = 4:3.
  EXPECT_EQ(m2.hdr.dwPictAspectRatioX, 4u);
  EXPECT_EQ(m2.hdr.dwPictAspectRatioY, 3u);
  EXPECT_EQ(m2.hdr.AvgTimePerFrame, 400000);
  // The block is exactly the fixed part plus the sequence header's bytes, with no padding up to
  // sizeof.
  EXPECT_EQ(v.mt.cbFormat, offsetof(MPEG2VIDEOINFO, dwSequenceHeader) + m2.cbSequenceHeader);
  EXPECT_NEAR(v.length, 2.0, 0.05);
  EXPECT_DOUBLE_EQ(v.fps, 25.0);

  const Stream& a = *s[1];
  EXPECT_EQ(a.mt.subtype, MEDIASUBTYPE_MPEG1AudioPayload);
  EXPECT_EQ(a.Wave().wFormatTag, 0x0050);
  // Bytes a second, not bits: 24,000 × 8 = 192,000 bits a second.
  EXPECT_EQ(a.Wave().nAvgBytesPerSec, 24000u);
  EXPECT_EQ(a.Wave().wBitsPerSample, 0);
  EXPECT_EQ(a.Wave().nChannels, 2);
}

TEST_F(MediaDetTest, Mpeg1VideoGetsTheMpeg1BlockUnderEitherExtension) {
  // The same expectations under both names, so the extension must not influence the type.
  for (const char* name : {"mpeg1_video.mpg", "mpeg1_video.mpeg"}) {
    SCOPED_TRACE(name);
    Streams s = Probe(name);
    ASSERT_EQ(s.size(), 1u);
    const Stream& v = *s[0];
    EXPECT_EQ(v.mt.subtype, MEDIASUBTYPE_MPEG1Payload);
    EXPECT_EQ(v.mt.formattype, FORMAT_MPEGVideo);
    const auto& m1 = v.As<MPEG1VIDEOINFO>(offsetof(MPEG1VIDEOINFO, bSequenceHeader));
    EXPECT_EQ(m1.hdr.bmiHeader.biWidth, 320);
    EXPECT_EQ(m1.hdr.bmiHeader.biHeight, 240);
    EXPECT_NE(m1.hdr.bmiHeader.biCompression, 0u);
    // As with MPEG-2, the block ends where the sequence header does.
    EXPECT_EQ(v.mt.cbFormat, offsetof(MPEG1VIDEOINFO, bSequenceHeader) + m1.cbSequenceHeader);
    EXPECT_NEAR(v.length, 2.0, 0.05);
    EXPECT_DOUBLE_EQ(v.fps, 25.0);
  }
}

TEST_F(MediaDetTest, AnamorphicStreamsCarryTheirPictureAspect) {
  Streams s = Probe("anamorphic_mpeg2.mpg");
  ASSERT_EQ(s.size(), 1u);
  const auto& m2 = s[0]->As<MPEG2VIDEOINFO>(offsetof(MPEG2VIDEOINFO, dwSequenceHeader));
  EXPECT_EQ(s[0]->mt.formattype, FORMAT_MPEG2Video);
  EXPECT_EQ(m2.hdr.bmiHeader.biWidth, 720);
  EXPECT_EQ(m2.hdr.bmiHeader.biHeight, 576);
  // The aspect is that of the shown picture, not of the stored size: 720:576 is 5:4, and pixels of
  // 64:45 widen it to 16:9.
  EXPECT_EQ(m2.hdr.dwPictAspectRatioX, 16u);
  EXPECT_EQ(m2.hdr.dwPictAspectRatioY, 9u);

  // Non-square pixels in a stream without an MPEG block: the second video header.
  s = Probe("anamorphic_h264.mp4");
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0]->mt.formattype, FORMAT_VideoInfo2);
  const auto& v2 = s[0]->As<VIDEOINFOHEADER2>();
  EXPECT_EQ(v2.bmiHeader.biWidth, 352);
  EXPECT_EQ(v2.bmiHeader.biHeight, 288);
  // 352:288 is 11:9, so pixels of 16:11 give 16:9. VIDEOINFOHEADER has no field for an aspect,
  // hence the second form.
  EXPECT_EQ(v2.dwPictAspectRatioX, 16u);
  EXPECT_EQ(v2.dwPictAspectRatioY, 9u);
  EXPECT_DOUBLE_EQ(s[0]->length, 1.0);
}

TEST_F(MediaDetTest, UncompressedRgbHasNoCodeAnRgbSubtypeAndItsStoredHeight) {
  Streams s = Probe("rgb24.avi");
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0]->mt.subtype, MEDIASUBTYPE_RGB24);
  EXPECT_EQ(s[0]->mt.formattype, FORMAT_VideoInfo);
  const BITMAPINFOHEADER& b = s[0]->Bmi();
  EXPECT_EQ(b.biCompression, BI_RGB);
  EXPECT_EQ(b.biBitCount, 24);
  EXPECT_EQ(b.biWidth, 160);
  EXPECT_EQ(b.biHeight, -120) << "FFmpeg writes top-down frames; the header says so";
  // The raw data rate is 160 × 120 pixels × 3 bytes × 8 bits × 25 frames = 11,520,000 bits a
  // second. The - 1 lets exactly that value pass a "greater than" check.
  EXPECT_GT(s[0]->As<VIDEOINFOHEADER>().dwBitRate, 160u * 120 * 3 * 8 * 25 - 1);
  EXPECT_DOUBLE_EQ(s[0]->length, 1.0);
}

TEST_F(MediaDetTest, NameWithoutDotIsReadByItsBytes) {
  Streams s = Probe("nodot");
  ASSERT_EQ(s.size(), 2u);
  // The video's code shows that the file was recognised as the AVI it is, without an extension to
  // go by.
  EXPECT_EQ(s[0]->Bmi().biCompression, Fourcc("XVID"));
}

TEST_F(MediaDetTest, FilesThatCannotBeReadAnswerFailureCodes) {
  struct Case {
    const char* name;
    HRESULT hr;
  };
  const Case cases[] = {
      {"missing.avi", HRESULT_FILE_NOT_FOUND},      {"folder.avi", HRESULT_FILE_NOT_FOUND},
      {"empty.avi", VFW_E_UNKNOWN_FILE_TYPE},       {"random.avi", VFW_E_UNKNOWN_FILE_TYPE},
      {"truncated.mp4", VFW_E_INVALID_FILE_FORMAT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A good file is opened before each bad one; otherwise the checks below would pass merely
    // because nothing had ever been open.
    ASSERT_EQ(Open(MediaPath("avi_xvid_pcm.avi")), S_OK);
    EXPECT_EQ(Open(MediaPath(c.name)), c.hr);
    // The file before is forgotten: nothing stays selectable.
    int32_t count = 0;
    // Any failure code will do here: what matters is that no query about the earlier file still
    // succeeds.
    EXPECT_TRUE(FAILED(det_->get_OutputStreams(&count)));
    EXPECT_TRUE(FAILED(det_->put_CurrentStream(0)));
    AM_MEDIA_TYPE mt{};
    EXPECT_TRUE(FAILED(det_->get_StreamMediaType(&mt)));
  }
  EXPECT_EQ(Open(""), HRESULT_FILE_NOT_FOUND);
}

// Root reads files whatever their mode, so as root the check runs in a child process that has
// given up root for the unprivileged "nobody", on a copy in a folder that it may enter.
TEST_F(MediaDetTest, UnreadableFileIsRefused) {
  mp::testing::UnreadableCopy copy("rgb24.avi");
  ASSERT_FALSE(copy.Path().empty());
  const std::string& path = copy.Path();
  // Without the right to read everything, the file's mode already applies to this process, and no
  // child is needed.
  if (!ReadsEverything()) {
    EXPECT_EQ(Open(path), E_ACCESSDENIED);
    return;
  }
  // Giving up root cannot be undone, so it happens in a child and the other tests keep their
  // rights.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first, since a process that has given up its user ID may no longer change its
    // group. Exit code 2 tells "could not give up root" from 0 (refused as expected) and 1 (any
    // other answer). _exit ends the child at once, without running the test program's own exit
    // handlers a second time.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ::_exit(Open(path) == E_ACCESSDENIED ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child that died by a signal has no exit code to read.
  ASSERT_TRUE(WIFEXITED(status));
  // Tested before the comparison below, so that an environment that forbids the change of user
  // skips the test instead of failing it.
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "cannot give up root here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "an unreadable file must answer E_ACCESSDENIED";
}

// Names that FFmpeg would take for protocols stay file names; only http(s):// and s3:// are
// objects (here one on a loopback port where nothing listens: it fails, and at once).
TEST_F(MediaDetTest, ProtocolLikeNamesAreFileNames) {
  // The file behind the prefix exists, so success here would mean that the prefix had been taken
  // for a protocol.
  EXPECT_EQ(Open("concat:" + MediaPath("avi_xvid_pcm.avi")), HRESULT_FILE_NOT_FOUND);
  EXPECT_EQ(Open("file:" + MediaPath("avi_xvid_pcm.avi")), HRESULT_FILE_NOT_FOUND);
  // Only failure is asked for, as the code depends on how the connection is refused.
  EXPECT_TRUE(FAILED(Open("http://127.0.0.1:9/clip.avi")));
}

TEST_F(MediaDetTest, MisuseAnswersErrors) {
  int32_t count = 0;
  EXPECT_EQ(det_->get_OutputStreams(&count), E_UNEXPECTED) << "no file yet";
  EXPECT_EQ(det_->put_Filename(nullptr), E_POINTER);
  ASSERT_EQ(Open(MediaPath("pcm16_stereo_44100.wav")), S_OK);
  EXPECT_EQ(det_->get_OutputStreams(nullptr), E_POINTER);
  // The file has one stream, so 1 is the first index out of range.
  EXPECT_EQ(det_->put_CurrentStream(1), E_INVALIDARG);
  EXPECT_EQ(det_->put_CurrentStream(-1), E_INVALIDARG);
  EXPECT_EQ(det_->get_StreamMediaType(nullptr), E_POINTER);
  EXPECT_EQ(det_->get_StreamLength(nullptr), E_POINTER);
  GUID major{};
  // The refused selections above must leave stream 0 selected, so the type can still be read.
  EXPECT_EQ(det_->get_StreamType(&major), S_OK);
  EXPECT_EQ(major, MEDIATYPE_Audio);
}

}  // namespace
}  // namespace mp::ffmpeg::testing
