/*
 * Turns a media type record into one line of text by looking up its GUIDs in constant tables and
 * reading the format block behind it. MediaTypeDescription writes the major type and subtype
 * labels, then picks a branch by the format GUID. The video branches share one reader and differ
 * in the offset they hand it, while the wave branch has its own reader and a table of numeric
 * tags. Both readers check the length before copying the header out, and give an empty string when
 * the block is too short.
 */
#include "qx_ds_adds_for_info/media_description.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "qx_ds_adds_for_info/fourcc.h"

namespace {

struct GuidLabel {
  GUID guid;
  const char* label;
};

// Labels are the constants' names without their prefix, but for the few rows that say otherwise.
constexpr GuidLabel kMajorTypes[] = {
    {MEDIATYPE_AnalogAudio, "AnalogAudio"},
    {MEDIATYPE_AnalogVideo, "Analogvideo"},
    {MEDIATYPE_Audio, "Audio"},
    {MEDIATYPE_AUXLine21Data, "AUXLine21Data"},
    {MEDIATYPE_File, "File"},
    {MEDIATYPE_Interleaved, "Interleaved"},
    {MEDIATYPE_LMRT, "LMRT"},
    {MEDIATYPE_Midi, "Midi"},
    {MEDIATYPE_MPEG2_PES, "MPEG2_PES"},
    {MEDIATYPE_ScriptCommand, "ScriptCommand"},
    {MEDIATYPE_Stream, "Stream"},
    {MEDIATYPE_Text, "Text"},
    {MEDIATYPE_Timecode, "Timecode"},
    {MEDIATYPE_URL_STREAM, "URL_STREAM"},
    {MEDIATYPE_Video, "Video"},
};

// Builds GUID and label from one token, so the two cannot drift apart: MP_SUBTYPE(YUY2) gives
// {MEDIASUBTYPE_YUY2, "YUY2"}. A row whose label must differ from the constant's name is written
// out by hand.
#define MP_SUBTYPE(name) \
  { MEDIASUBTYPE_##name, #name }
constexpr GuidLabel kSubTypes[] = {
    MP_SUBTYPE(CLPL),
    MP_SUBTYPE(YUYV),
    MP_SUBTYPE(IYUV),
    MP_SUBTYPE(YVU9),
    MP_SUBTYPE(Y411),
    MP_SUBTYPE(Y41P),
    MP_SUBTYPE(YUY2),
    MP_SUBTYPE(YVYU),
    MP_SUBTYPE(UYVY),
    MP_SUBTYPE(Y211),
    MP_SUBTYPE(YV12),
    MP_SUBTYPE(CLJR),
    MP_SUBTYPE(IF09),
    MP_SUBTYPE(CPLA),
    MP_SUBTYPE(MJPG),
    MP_SUBTYPE(TVMJ),
    MP_SUBTYPE(WAKE),
    MP_SUBTYPE(CFCC),
    MP_SUBTYPE(IJPG),
    MP_SUBTYPE(Plum),
    MP_SUBTYPE(DVCS),
    MP_SUBTYPE(DVSD),
    MP_SUBTYPE(MDVF),
    MP_SUBTYPE(RGB1),
    MP_SUBTYPE(RGB4),
    MP_SUBTYPE(RGB8),
    MP_SUBTYPE(RGB565),
    MP_SUBTYPE(RGB555),
    MP_SUBTYPE(RGB24),
    MP_SUBTYPE(RGB32),
    MP_SUBTYPE(ARGB32),
    MP_SUBTYPE(Overlay),
    MP_SUBTYPE(MPEG1Packet),
    MP_SUBTYPE(MPEG1Payload),
    MP_SUBTYPE(MPEG1AudioPayload),
    MP_SUBTYPE(MPEG1System),
    MP_SUBTYPE(MPEG1VideoCD),
    MP_SUBTYPE(MPEG1Video),
    MP_SUBTYPE(MPEG1Audio),
    MP_SUBTYPE(Avi),
    MP_SUBTYPE(Asf),
    MP_SUBTYPE(QTMovie),
    MP_SUBTYPE(QTRpza),
    MP_SUBTYPE(QTSmc),
    MP_SUBTYPE(QTRle),
    MP_SUBTYPE(QTJpeg),
    MP_SUBTYPE(PCMAudio_Obsolete),
    MP_SUBTYPE(PCM),
    MP_SUBTYPE(WAVE),
    MP_SUBTYPE(AU),
    MP_SUBTYPE(AIFF),
    // The lower-case FOURCC "dvsd" is told from "DVSD" by its trailing underscore.
    {MEDIASUBTYPE_dvsd, "dvsd_"},
    MP_SUBTYPE(dvhd),
    MP_SUBTYPE(dvsl),
    MP_SUBTYPE(Line21_BytePair),
    MP_SUBTYPE(Line21_GOPPacket),
    MP_SUBTYPE(Line21_VBIRawData),
    MP_SUBTYPE(DRM_Audio),
    MP_SUBTYPE(IEEE_FLOAT),
    MP_SUBTYPE(DOLBY_AC3_SPDIF),
    MP_SUBTYPE(RAW_SPORT),
    MP_SUBTYPE(SPDIF_TAG_241h),
    MP_SUBTYPE(DssVideo),
    MP_SUBTYPE(DssAudio),
    MP_SUBTYPE(VPVideo),
    MP_SUBTYPE(VPVBI),
    MP_SUBTYPE(AnalogVideo_NTSC_M),
    MP_SUBTYPE(AnalogVideo_PAL_B),
    MP_SUBTYPE(AnalogVideo_PAL_D),
    MP_SUBTYPE(AnalogVideo_PAL_G),
    MP_SUBTYPE(AnalogVideo_PAL_H),
    MP_SUBTYPE(AnalogVideo_PAL_I),
    MP_SUBTYPE(AnalogVideo_PAL_M),
    MP_SUBTYPE(AnalogVideo_PAL_N),
    MP_SUBTYPE(AnalogVideo_PAL_N_COMBO),
    MP_SUBTYPE(AnalogVideo_SECAM_B),
    MP_SUBTYPE(AnalogVideo_SECAM_D),
    MP_SUBTYPE(AnalogVideo_SECAM_G),
    MP_SUBTYPE(AnalogVideo_SECAM_H),
    MP_SUBTYPE(AnalogVideo_SECAM_K),
    MP_SUBTYPE(AnalogVideo_SECAM_K1),
    MP_SUBTYPE(AnalogVideo_SECAM_L),
    MP_SUBTYPE(MPEG2_VIDEO),
    MP_SUBTYPE(MPEG2_PROGRAM),
    MP_SUBTYPE(MPEG2_TRANSPORT),
    MP_SUBTYPE(MPEG2_AUDIO),
    MP_SUBTYPE(DOLBY_AC3),
    MP_SUBTYPE(DVD_SUBPICTURE),
    MP_SUBTYPE(DVD_LPCM_AUDIO),
    MP_SUBTYPE(DTS),
    MP_SUBTYPE(SDDS),
    {MEDIASUBTYPE_DVD_NAVIGATION_PCI, "PCI"},
    {MEDIASUBTYPE_DVD_NAVIGATION_DSI, "DSI"},
    {MEDIASUBTYPE_DVD_NAVIGATION_PROVIDER, "PROVIDER"},
    {MEDIASUBTYPE_MP42, "MS-MPEG4"},
    {MEDIASUBTYPE_DIVX, "DIVX"},
    {MEDIASUBTYPE_VOXWARE, "VOXWARE_MetaSound"},
};
#undef MP_SUBTYPE
// The counts are pinned so that a row lost or added by accident stops the build; change the number
// together with the table.
static_assert(std::size(kMajorTypes) == 15);
static_assert(std::size(kSubTypes) == 97);

struct TagLabel {
  uint16_t tag;
  const char* label;
};
// Tags are in decimal and ascending, but the lookup scans from the top and does not depend on the
// order. Numbers absent here, such as 4, come out as "Unknown".
constexpr TagLabel kWaveTags[] = {
    {1, "PCM"},
    {2, "ADPCM"},
    {3, "IEEE_FLOAT"},
    {5, "IBM_CVSD"},
    {6, "ALAW"},
    {7, "MULAW"},
    {16, "OKI_ADPCM"},
    {17, "DVI_ADPCM"},
    {18, "MEDIASPACE_ADPCM"},
    {19, "SIERRA_ADPCM"},
    {20, "G723_ADPCM"},
    {21, "DIGISTD"},
    {22, "DIGIFIX"},
    {23, "DIALOGIC_OKI_ADPCM"},
    {24, "MEDIAVISION_ADPCM"},
    {32, "YAMAHA_ADPCM"},
    {33, "SONARC"},
    {34, "DSPGROUP_TRUESPEECH"},
    {35, "ECHOSC1"},
    {36, "AUDIOFILE_AF36"},
    {37, "APTX"},
    {38, "AUDIOFILE_AF10"},
    {48, "DOLBY_AC2"},
    {49, "GSM610"},
    {50, "MSNAUDIO"},
    {51, "ANTEX_ADPCME"},
    {52, "CONTROL_RES_VQLPC"},
    {53, "DIGIREAL"},
    {54, "DIGIADPCM"},
    {55, "CONTROL_RES_CR10"},
    {56, "NMS_VBXADPCM"},
    {57, "CS_IMAADPCM"},
    {58, "ECHOSC3"},
    {59, "ROCKWELL_ADPCM"},
    {60, "ROCKWELL_DIGITALK"},
    {61, "XEBEC"},
    {64, "G721_ADPCM"},
    {65, "G728_CELP"},
    {80, "MPEG"},
    {85, "MPEGLAYER3"},
    {96, "CIRRUS"},
    {97, "ESPCM"},
    {98, "VOXWARE"},
    {99, "CANOPUS_ATRAC"},
    {100, "G726_ADPCM"},
    {101, "G722_ADPCM"},
    {102, "DSAT"},
    {103, "DSAT_DISPLAY"},
    {117, "VOXWARE"},  // the MetaSound codec, under the same label as tag 98
    {128, "SOFTSOUND"},
    {256, "RHETOREX_ADPCM"},
    {512, "CREATIVE_ADPCM"},
    {514, "CREATIVE_FASTSPEECH8"},
    {515, "CREATIVE_FASTSPEECH10"},
    {544, "QUARTERDECK"},
    {768, "FM_TOWNS_SND"},
    {1024, "BTV_DIGITAL"},
    {4096, "OLIGSM"},
    {4097, "OLIADPCM"},
    {4098, "OLICELP"},
    {4099, "OLISBC"},
    {4100, "OLIOPR"},
    {4352, "LH_CODEC"},
    {5120, "NORRIS"},
};
static_assert(std::size(kWaveTags) == 64);

// Takes the table as an array reference so that N is deduced and the loop knows its end; both GUID
// tables go through this one function. The scan is linear and the first matching row wins.
template <size_t N>
const char* Label(const GuidLabel (&table)[N], const GUID& g, const char* otherwise) {
  for (const GuidLabel& row : table)
    if (row.guid == g) return row.label;
  return otherwise;
}

// Where a format's BITMAPINFOHEADER starts in its block.
constexpr size_t kVideoInfoHeader = offsetof(VIDEOINFOHEADER, bmiHeader);
// The offsets are 48 and 72 bytes: VIDEOINFOHEADER2 has 24 more bytes of fields ahead of
// bmiHeader, so the wrong offset would read width and height from unrelated data.
constexpr size_t kVideoInfoHeader2 = offsetof(VIDEOINFOHEADER2, bmiHeader);
// The part of WAVEFORMATEX that the details read (the older PCMWAVEFORMAT, without cbSize).
constexpr size_t kWaveFields = offsetof(WAVEFORMATEX, cbSize);

std::string VideoDetails(const AM_MEDIA_TYPE& mt, size_t headerAt) {
  // With the 40-byte BITMAPINFOHEADER this asks for at least 88 bytes at offset 48, or 112 at
  // offset 72.
  if (mt.cbFormat < headerAt + sizeof(BITMAPINFOHEADER)) return {};
  BITMAPINFOHEADER bih;
  // Copied rather than cast, because a byte block gives no promise of alignment.
  std::memcpy(&bih, mt.pbFormat + headerAt, sizeof bih);
  // The longest text is 36 characters (two signed numbers of 11 and a bit count of 5 digits), so
  // nothing is cut off.
  char buf[64];
  // A negative height, used for top-down bitmaps, keeps its sign: 320 by -240 prints as
  // "320X-240".
  std::snprintf(buf, sizeof buf, " %dX%d, %u bits", bih.biWidth, bih.biHeight,
                static_cast<unsigned>(bih.biBitCount));
  return GetFOURCC(bih.biCompression) + buf;
}

std::string WaveDetails(const AM_MEDIA_TYPE& mt) {
  // Sixteen bytes are enough here, so a block without the trailing cbSize is still described.
  if (mt.cbFormat < kWaveFields) return {};
  WAVEFORMATEX wf{};
  std::memcpy(&wf, mt.pbFormat, kWaveFields);
  // Stays in place for a tag the table lacks; rate, bits and channels are still printed after it.
  std::string text = "Unknown";
  for (const TagLabel& row : kWaveTags) {
    if (row.tag == wf.wFormatTag) {
      text = row.label;
      break;
    }
  }
  char buf[96];
  std::snprintf(buf, sizeof buf, ", %u Hertz, %u Bits, %u Channels",
                static_cast<unsigned>(wf.nSamplesPerSec), static_cast<unsigned>(wf.wBitsPerSample),
                static_cast<unsigned>(wf.nChannels));
  return text + buf;
}

}  // namespace

std::string MediaTypeDescription(const AM_MEDIA_TYPE& mt) {
  std::string text = "Major Type: ";
  // The fallback label ends in a blank, so an unknown type is followed by two blanks before the
  // dash; the tests compare this text exactly.
  text += Label(kMajorTypes, mt.majortype, "UnKnown ");
  text += " - Sub Type: ";
  text += Label(kSubTypes, mt.subtype, "UnKnown ");
  text += " Format: ";
  // A length without a pointer, or a pointer without a length, counts as no block. The readers
  // rely on this test and do not repeat the null check.
  const bool block = mt.cbFormat > 0 && mt.pbFormat;
  const GUID& f = mt.formattype;
  // The format GUID alone decides how the block is read; the major type and subtype have no say,
  // even if they disagree with it.
  if (f == FORMAT_VideoInfo) {
    text += "VideoInfo ";
    if (block) text += VideoDetails(mt, kVideoInfoHeader);
  } else if (f == FORMAT_VideoInfo2) {
    text += "VideoInfo2 ";
    if (block) text += VideoDetails(mt, kVideoInfoHeader2);
  } else if (f == FORMAT_WaveFormatEx) {
    text += "WaveFormatEx: ";
    if (block) text += WaveDetails(mt);
  } else if (f == FORMAT_MPEGVideo) {
    // MPEG1VIDEOINFO opens with a VIDEOINFOHEADER, MPEG2VIDEOINFO with a VIDEOINFOHEADER2.
    text += "MPEGVideo ";
    if (block) text += VideoDetails(mt, kVideoInfoHeader);
  } else if (f == FORMAT_MPEG2Video) {
    text += "MPEG2Video ";
    if (block) text += VideoDetails(mt, kVideoInfoHeader2);
  } else if (f == FORMAT_DvInfo) {
    // From here on the formats are named and their block is left unread, whatever its length.
    text += "DvInfo";
  } else if (f == FORMAT_MPEGStreams) {
    text += "MPEGStreams";
  } else if (f == FORMAT_DolbyAC3) {
    text += "DolbyAC3";
  } else if (f == FORMAT_MPEG2Audio) {
    text += "MPEG2Audio";
  } else if (f == FORMAT_DVD_LPCMAudio) {
    text += "DVD_LPCMAudio";
  } else {
    text += "Unknown";
  }
  return text;
}
