/*
 * Checks the description text exactly, blanks included, by building records in memory and
 * comparing the whole line or its part before the format. Record, VideoBlock and WaveBlock make
 * the inputs. The cases cover full lines, the format branches with full, missing and short blocks,
 * labels that differ from their constants, and the wave tag table. Records borrow their blocks, so
 * each block lives in a local of the test that uses it.
 */
#include "qx_ds_adds_for_info/media_description.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// A record over a block that the test keeps (the description only reads it).
AM_MEDIA_TYPE Record(const GUID& major, const GUID& sub, const GUID& format,
                     std::vector<uint8_t>* block = nullptr) {
  AM_MEDIA_TYPE mt{};
  mt.majortype = major;
  mt.subtype = sub;
  mt.formattype = format;
  // Only the address is stored, so the vector must outlive the record and must not be resized
  // while the record is in use.
  if (block) {
    mt.cbFormat = static_cast<ULONG>(block->size());
    mt.pbFormat = block->data();
  }
  return mt;
}

// Header gives the offset of bmiHeader and size the length of the whole block, so an
// MPEG1VIDEOINFO can be built through the VIDEOINFOHEADER it opens with. size must reach at least
// 40 bytes past that offset, or the copy runs over the end.
template <class Header>
std::vector<uint8_t> VideoBlock(size_t size, int32_t w, int32_t h, uint16_t bits, uint32_t fourcc) {
  std::vector<uint8_t> block(size);
  BITMAPINFOHEADER bih{};
  bih.biSize = sizeof bih;
  bih.biWidth = w;
  bih.biHeight = h;
  bih.biBitCount = bits;
  bih.biCompression = fourcc;
  std::memcpy(block.data() + offsetof(Header, bmiHeader), &bih, sizeof bih);
  return block;
}

std::vector<uint8_t> WaveBlock(uint16_t tag, uint32_t rate, uint16_t bits, uint16_t channels) {
  WAVEFORMATEX wf{};
  wf.wFormatTag = tag;
  wf.nSamplesPerSec = rate;
  wf.wBitsPerSample = bits;
  wf.nChannels = channels;
  std::vector<uint8_t> block(sizeof wf);
  std::memcpy(block.data(), &wf, sizeof wf);
  return block;
}

TEST(MediaDescription, TheQuotedExamples) {
  // 0x32595559 lies in memory as 59 55 59 32, the letters "YUY2".
  auto yuy2 = VideoBlock<VIDEOINFOHEADER>(sizeof(VIDEOINFOHEADER), 720, 576, 16, 0x32595559);
  EXPECT_EQ(
      MediaTypeDescription(Record(MEDIATYPE_Video, MEDIASUBTYPE_YUY2, FORMAT_VideoInfo, &yuy2)),
      "Major Type: Video - Sub Type: YUY2 Format: VideoInfo YUY2 720X576, 16 bits");
  auto rgb = VideoBlock<VIDEOINFOHEADER>(sizeof(VIDEOINFOHEADER), 640, 480, 24, BI_RGB);
  EXPECT_EQ(
      MediaTypeDescription(Record(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, &rgb)),
      "Major Type: Video - Sub Type: RGB24 Format: VideoInfo RGB 640X480, 24 bits");
  auto pcm = WaveBlock(1, 44100, 16, 2);
  EXPECT_EQ(
      MediaTypeDescription(Record(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, &pcm)),
      "Major Type: Audio - Sub Type: PCM Format: WaveFormatEx: PCM, 44100 Hertz, 16 Bits, 2 "
      "Channels");
  // Tag 85 finds its label, a bit depth of 0 is printed as it stands, and the null subtype brings
  // the fallback label with its extra blank.
  auto mp3 = WaveBlock(85, 48000, 0, 2);
  EXPECT_EQ(MediaTypeDescription(Record(MEDIATYPE_Audio, GUID_NULL, FORMAT_WaveFormatEx, &mp3)),
            "Major Type: Audio - Sub Type: UnKnown  Format: WaveFormatEx: MPEGLAYER3, 48000 Hertz, "
            "0 Bits, 2 Channels");
  EXPECT_EQ(MediaTypeDescription(AM_MEDIA_TYPE{}),
            "Major Type: UnKnown  - Sub Type: UnKnown  Format: Unknown");
}

TEST(MediaDescription, EveryFormatType) {
  auto vih = VideoBlock<VIDEOINFOHEADER>(sizeof(VIDEOINFOHEADER), 320, -240, 32, 0x44495658);
  auto vih2 = VideoBlock<VIDEOINFOHEADER2>(sizeof(VIDEOINFOHEADER2), 1920, 1080, 12, 0x3231564E);
  auto mpeg1 = VideoBlock<VIDEOINFOHEADER>(sizeof(MPEG1VIDEOINFO), 352, 288, 0, 0);
  auto mpeg2 = VideoBlock<VIDEOINFOHEADER2>(sizeof(MPEG2VIDEOINFO), 720, 480, 0, 0x3247504D);
  auto wave = WaveBlock(0xFFFE, 96000, 24, 6);
  struct Case {
    GUID format;
    std::vector<uint8_t>* block;
    const char* text;  // after "Format: "
  };
  // The wave block handed to DvInfo and the four formats after it shows that those branches ignore
  // a block even when one is present. MEDIATYPE_Video serves as a GUID that is no format type. vih
  // is 88 bytes long, enough for VideoInfo but short of the 112 that the two formats with a
  // VIDEOINFOHEADER2 need.
  const Case cases[] = {
      {FORMAT_VideoInfo, &vih, "VideoInfo XVID 320X-240, 32 bits"},
      {FORMAT_VideoInfo2, &vih2, "VideoInfo2 NV12 1920X1080, 12 bits"},
      {FORMAT_WaveFormatEx, &wave, "WaveFormatEx: Unknown, 96000 Hertz, 24 Bits, 6 Channels"},
      {FORMAT_MPEGVideo, &mpeg1, "MPEGVideo RGB 352X288, 0 bits"},
      {FORMAT_MPEG2Video, &mpeg2, "MPEG2Video MPG2 720X480, 0 bits"},
      {FORMAT_DvInfo, &wave, "DvInfo"},
      {FORMAT_MPEGStreams, &wave, "MPEGStreams"},
      {FORMAT_DolbyAC3, &wave, "DolbyAC3"},
      {FORMAT_MPEG2Audio, &wave, "MPEG2Audio"},
      {FORMAT_DVD_LPCMAudio, &wave, "DVD_LPCMAudio"},
      {MEDIATYPE_Video, &wave, "Unknown"},
      // No block, or one too short for its header: the label alone, trailing blank and all.
      {FORMAT_VideoInfo, nullptr, "VideoInfo "},
      {FORMAT_VideoInfo2, &vih, "VideoInfo2 "},
      {FORMAT_MPEG2Video, &vih, "MPEG2Video "},
      {FORMAT_WaveFormatEx, nullptr, "WaveFormatEx: "},
  };
  for (const Case& c : cases) {
    AM_MEDIA_TYPE mt = Record(MEDIATYPE_Stream, MEDIASUBTYPE_Avi, c.format, c.block);
    EXPECT_EQ(MediaTypeDescription(mt),
              std::string("Major Type: Stream - Sub Type: Avi Format: ") + c.text);
  }
  // Ten bytes are fewer than the 16 the wave reader asks for; were they read, figures would follow
  // the label.
  std::vector<uint8_t> tiny(10, 0xFF);
  AM_MEDIA_TYPE shortWave = Record(GUID_NULL, GUID_NULL, FORMAT_WaveFormatEx, &tiny);
  EXPECT_EQ(MediaTypeDescription(shortWave),
            "Major Type: UnKnown  - Sub Type: UnKnown  Format: WaveFormatEx: ");
  AM_MEDIA_TYPE lengthNoBlock = Record(GUID_NULL, GUID_NULL, FORMAT_VideoInfo);
  // 88 is exactly the length VideoInfo asks for, so the null pointer alone must stop the read.
  lengthNoBlock.cbFormat = 88;
  EXPECT_EQ(MediaTypeDescription(lengthNoBlock),
            "Major Type: UnKnown  - Sub Type: UnKnown  Format: VideoInfo ");
}

TEST(MediaDescription, LabelsThatAreNotTheConstantsNames) {
  // Cuts the line before " Format: ", so the checks below do not depend on the format's text.
  auto label = [](const GUID& major, const GUID& sub) {
    std::string d = MediaTypeDescription(Record(major, sub, GUID_NULL));
    return d.substr(0, d.find(" Format: "));
  };
  EXPECT_EQ(label(MEDIATYPE_AnalogVideo, MEDIASUBTYPE_dvsd),
            "Major Type: Analogvideo - Sub Type: dvsd_");
  EXPECT_EQ(label(MEDIATYPE_URL_STREAM, MEDIASUBTYPE_DVSD),
            "Major Type: URL_STREAM - Sub Type: DVSD");
  EXPECT_EQ(label(MEDIATYPE_MPEG2_PES, MEDIASUBTYPE_DVD_NAVIGATION_PCI),
            "Major Type: MPEG2_PES - Sub Type: PCI");
  EXPECT_EQ(label(MEDIATYPE_Text, MEDIASUBTYPE_DVD_NAVIGATION_DSI),
            "Major Type: Text - Sub Type: DSI");
  EXPECT_EQ(label(MEDIATYPE_Midi, MEDIASUBTYPE_DVD_NAVIGATION_PROVIDER),
            "Major Type: Midi - Sub Type: PROVIDER");
  EXPECT_EQ(label(MEDIATYPE_Video, MEDIASUBTYPE_MP42), "Major Type: Video - Sub Type: MS-MPEG4");
  EXPECT_EQ(label(MEDIATYPE_Video, MEDIASUBTYPE_DIVX), "Major Type: Video - Sub Type: DIVX");
  EXPECT_EQ(label(MEDIATYPE_Audio, MEDIASUBTYPE_VOXWARE),
            "Major Type: Audio - Sub Type: VOXWARE_MetaSound");
  EXPECT_EQ(label(MEDIATYPE_Audio, MEDIASUBTYPE_SPDIF_TAG_241h),
            "Major Type: Audio - Sub Type: SPDIF_TAG_241h");
  // Major type and subtype are looked up independently, so even audio paired with an analog video
  // subtype gets both labels.
  EXPECT_EQ(label(MEDIATYPE_Audio, MEDIASUBTYPE_AnalogVideo_SECAM_K1),
            "Major Type: Audio - Sub Type: AnalogVideo_SECAM_K1");

  // The module's own subtypes follow the framework's rule for subtypes made from a code.
  EXPECT_EQ(GuidToString(MEDIASUBTYPE_MP42), "{3234504D-0000-0010-8000-00AA00389B71}");
  // "DIVX" is the bytes 44 49 56 58, which read as a little-endian number give 58564944.
  EXPECT_EQ(GuidToString(MEDIASUBTYPE_DIVX), "{58564944-0000-0010-8000-00AA00389B71}");
  EXPECT_EQ(GuidToString(MEDIASUBTYPE_VOXWARE), "{00000075-0000-0010-8000-00AA00389B71}");
}

TEST(MediaDescription, WaveTags) {
  struct Case {
    uint16_t tag;
    const char* label;
  };
  // Covers the first and last rows, the gaps at 0 and 4, the two tags that share a label, and a
  // tag near the top of the 16-bit range. The text says "Channels" for a single channel too.
  for (const Case& c : {Case{0, "Unknown"}, Case{1, "PCM"}, Case{3, "IEEE_FLOAT"},
                        Case{4, "Unknown"}, Case{98, "VOXWARE"}, Case{117, "VOXWARE"},
                        Case{5120, "NORRIS"}, Case{4352, "LH_CODEC"}, Case{65534, "Unknown"}}) {
    auto block = WaveBlock(c.tag, 8000, 8, 1);
    EXPECT_EQ(MediaTypeDescription(Record(GUID_NULL, GUID_NULL, FORMAT_WaveFormatEx, &block)),
              std::string("Major Type: UnKnown  - Sub Type: UnKnown  Format: WaveFormatEx: ") +
                  c.label + ", 8000 Hertz, 8 Bits, 1 Channels")
        << c.tag;
  }
}

}  // namespace
