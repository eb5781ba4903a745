#include "backends/ffmpeg/media_type_map.h"

extern "C" {
#include <libavcodec/codec_desc.h>
#include <libavutil/mathematics.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <span>

#include "platform/com/com.h"
#include "platform/dshow/guids.h"

namespace mp::ffmpeg {

namespace {

// Which format block a codec's streams get.
enum class Block {
  kByKind,      // video: VIDEOINFOHEADER, or VIDEOINFOHEADER2 for non-square pixels; audio:
                // WAVEFORMATEX; subtitles and the rest: none
  kMpeg1Video,  // MPEG1VIDEOINFO
  kMpeg2Video,  // MPEG2VIDEOINFO
};

struct CodecRow {
  AVCodecID codec;
  const GUID* subtype;  // a fixed subtype; null: the one made from the tag
  uint32_t tag;         // the usual FOURCC (video) or wave format tag (audio) where the
                        // container stores none; 0: FFmpeg's RIFF table decides; kNoTag: none
  Block block;
};

// A row's tag for codecs that get no wave format tag at all where the container stores none.
constexpr uint32_t kNoTag = 0xFFFFFFFF;
// The code of a compressed video stream for which neither the container nor any table has one:
// it names no real format, where 0 would claim uncompressed RGB frames.
constexpr uint32_t kUnnamedVideo = Fourcc("????");

// The one table of choices, one row per codec with its reason. A codec not listed maps by its
// kind, with the tag from FFmpeg's own RIFF table (the tag AVI would store for it), or none.
// The tag of a row counts only where the container stores no code of its own.
constexpr CodecRow kCodecs[] = {
    // MPEG-1 video: the payload subtype that MPEG-1 system streams give their video, and the
    // MPEG-1 block that carries the sequence header; a readable code, since readers show it.
    {AV_CODEC_ID_MPEG1VIDEO, &MEDIASUBTYPE_MPEG1Payload, Fourcc("MPG1"), Block::kMpeg1Video},
    // MPEG-2 video: its own subtype and block, which carries picture aspect, profile and level.
    {AV_CODEC_ID_MPEG2VIDEO, &MEDIASUBTYPE_MPEG2_VIDEO, Fourcc("MPG2"), Block::kMpeg2Video},
    // H.264 where no code is stored (Matroska, transport streams): the codec's generic code.
    {AV_CODEC_ID_H264, nullptr, Fourcc("H264"), Block::kByKind},
    // HEVC: the code that the framework's HEVC subtype is made from.
    {AV_CODEC_ID_HEVC, nullptr, Fourcc("HEVC"), Block::kByKind},
    // MPEG-4 Part 2 where no code is stored (Matroska): the ISO code, not one encoder's brand.
    {AV_CODEC_ID_MPEG4, nullptr, Fourcc("MP4V"), Block::kByKind},
    // Microsoft's MPEG-4 variants: the codes their own codecs registered.
    {AV_CODEC_ID_MSMPEG4V2, nullptr, Fourcc("MP42"), Block::kByKind},
    {AV_CODEC_ID_MSMPEG4V3, nullptr, Fourcc("DIV3"), Block::kByKind},
    // Motion JPEG: the framework's MJPG subtype.
    {AV_CODEC_ID_MJPEG, nullptr, Fourcc("MJPG"), Block::kByKind},
    // DV: the lower-case code that the framework's DV subtype is made from.
    {AV_CODEC_ID_DVVIDEO, nullptr, Fourcc("dvsd"), Block::kByKind},
    // Web and open codecs: the codes that AVI and Matroska's compatibility mode use for them.
    {AV_CODEC_ID_VP8, nullptr, Fourcc("VP80"), Block::kByKind},
    {AV_CODEC_ID_VP9, nullptr, Fourcc("VP90"), Block::kByKind},
    {AV_CODEC_ID_AV1, nullptr, Fourcc("AV01"), Block::kByKind},
    {AV_CODEC_ID_THEORA, nullptr, Fourcc("THEO"), Block::kByKind},
    // Windows Media video: the codes that ASF files store for them.
    {AV_CODEC_ID_VC1, nullptr, Fourcc("WVC1"), Block::kByKind},
    {AV_CODEC_ID_WMV3, nullptr, Fourcc("WMV3"), Block::kByKind},

    // Little-endian integer PCM: the PCM tag, whatever the sample size.
    {AV_CODEC_ID_PCM_U8, nullptr, WAVE_FORMAT_PCM, Block::kByKind},
    {AV_CODEC_ID_PCM_S16LE, nullptr, WAVE_FORMAT_PCM, Block::kByKind},
    {AV_CODEC_ID_PCM_S24LE, nullptr, WAVE_FORMAT_PCM, Block::kByKind},
    {AV_CODEC_ID_PCM_S32LE, nullptr, WAVE_FORMAT_PCM, Block::kByKind},
    // Float PCM: the IEEE float tag (and so the IEEE float subtype).
    {AV_CODEC_ID_PCM_F32LE, nullptr, WAVE_FORMAT_IEEE_FLOAT, Block::kByKind},
    {AV_CODEC_ID_PCM_F64LE, nullptr, WAVE_FORMAT_IEEE_FLOAT, Block::kByKind},
    // DVD and MPEG program stream LPCM: its own subtype; the block still says PCM, which is
    // what the samples are once the big-endian packing is undone.
    {AV_CODEC_ID_PCM_DVD, &MEDIASUBTYPE_DVD_LPCM_AUDIO, WAVE_FORMAT_PCM, Block::kByKind},
    // MPEG audio layers 1 and 2: the MPEG-1 audio payload subtype (tag 0x0050).
    {AV_CODEC_ID_MP1, &MEDIASUBTYPE_MPEG1AudioPayload, 0x0050, Block::kByKind},
    {AV_CODEC_ID_MP2, &MEDIASUBTYPE_MPEG1AudioPayload, 0x0050, Block::kByKind},
    // Layer 3 has a tag of its own (0x0055), so its subtype is the tag's.
    {AV_CODEC_ID_MP3, nullptr, 0x0055, Block::kByKind},
    // AAC: the tag that AVI and ASF files store for it, with its configuration after the record.
    {AV_CODEC_ID_AAC, nullptr, 0x00FF, Block::kByKind},
    // AC-3 and DTS: the framework's own subtypes, with the tags that AVI files use for them.
    {AV_CODEC_ID_AC3, &MEDIASUBTYPE_DOLBY_AC3, 0x2000, Block::kByKind},
    {AV_CODEC_ID_DTS, &MEDIASUBTYPE_DTS, 0x2001, Block::kByKind},
    // Vorbis outside Ogg's own mapping: the tag of the first Vorbis ACM mode.
    {AV_CODEC_ID_VORBIS, nullptr, 0x674F, Block::kByKind},
    // FLAC: the tag of its ACM codec, which names it.
    {AV_CODEC_ID_FLAC, nullptr, 0xF1AC, Block::kByKind},
    // Windows Media audio: the tags that ASF files store for each generation.
    {AV_CODEC_ID_WMAV1, nullptr, 0x0160, Block::kByKind},
    {AV_CODEC_ID_WMAV2, nullptr, 0x0161, Block::kByKind},
    {AV_CODEC_ID_WMAPRO, nullptr, 0x0162, Block::kByKind},
    {AV_CODEC_ID_WMALOSSLESS, nullptr, 0x0163, Block::kByKind},

    // Today's registered tags for codecs that FFmpeg's RIFF table does not know.
    {AV_CODEC_ID_OPUS, nullptr, 0x704F, Block::kByKind},
    {AV_CODEC_ID_ALAC, nullptr, 0x6C61, Block::kByKind},

    // FFmpeg's RIFF table gives these the tag of another codec in the framework's wave format
    // table (AMR-NB would be "Natural MicroSystems VBXADPCM", E-AC-3 plain AC-3, Zork's ADPCM
    // IMA's, DFPWM the extensible form without its extension): better no tag than a wrong one.
    // AMR and E-AC-3 take the code that MP4 files store for them instead (see kAudioCodes).
    {AV_CODEC_ID_AMR_NB, nullptr, Fourcc("samr"), Block::kByKind},
    {AV_CODEC_ID_EAC3, nullptr, Fourcc("ec-3"), Block::kByKind},
    {AV_CODEC_ID_ADPCM_ZORK, nullptr, kNoTag, Block::kByKind},
    {AV_CODEC_ID_DFPWM, nullptr, kNoTag, Block::kByKind},

    // PCM that is not little-endian integer or float, which no wave format tag describes: the
    // codes that QuickTime stores for such samples, each named for what it is. Signed 8-bit
    // samples (AIFF, AU) are QuickTime's "twos" at 8 bits.
    {AV_CODEC_ID_PCM_S16BE, nullptr, Fourcc("twos"), Block::kByKind},
    {AV_CODEC_ID_PCM_S8, nullptr, Fourcc("twos"), Block::kByKind},
    {AV_CODEC_ID_PCM_S24BE, nullptr, Fourcc("in24"), Block::kByKind},
    {AV_CODEC_ID_PCM_S32BE, nullptr, Fourcc("in32"), Block::kByKind},
    {AV_CODEC_ID_PCM_F32BE, nullptr, Fourcc("fl32"), Block::kByKind},
    {AV_CODEC_ID_PCM_F64BE, nullptr, Fourcc("fl64"), Block::kByKind},
    // Codecs that only QuickTime, MP4 and their kin carry, which no tag names either: the code
    // those files store for them.
    {AV_CODEC_ID_AMR_WB, nullptr, Fourcc("sawb"), Block::kByKind},
    {AV_CODEC_ID_QDM2, nullptr, Fourcc("QDM2"), Block::kByKind},
    {AV_CODEC_ID_QDMC, nullptr, Fourcc("QDMC"), Block::kByKind},
    {AV_CODEC_ID_TRUEHD, nullptr, Fourcc("mlpa"), Block::kByKind},
    {AV_CODEC_ID_ADPCM_IMA_QT, nullptr, Fourcc("ima4"), Block::kByKind},
    {AV_CODEC_ID_MACE3, nullptr, Fourcc("MAC3"), Block::kByKind},
    {AV_CODEC_ID_MACE6, nullptr, Fourcc("MAC6"), Block::kByKind},
    {AV_CODEC_ID_QCELP, nullptr, Fourcc("Qclp"), Block::kByKind},
    {AV_CODEC_ID_EVRC, nullptr, Fourcc("sevc"), Block::kByKind},

    // DVD subpictures have the framework's own subtype; text subtitles have none.
    {AV_CODEC_ID_DVD_SUBTITLE, &MEDIASUBTYPE_DVD_SUBPICTURE, 0, Block::kByKind},
};

const CodecRow* FindRow(AVCodecID id) {
  for (const CodecRow& row : kCodecs)
    if (row.codec == id) return &row;
  return nullptr;
}

// The tag that FFmpeg's RIFF table (what AVI would store) gives a codec; 0 for none.
uint32_t RiffTag(const AVCodecTag* table, AVCodecID id) {
  const AVCodecTag* const tables[] = {table, nullptr};
  return av_codec_get_tag(tables, id);
}

// A code that containers store as four characters (AVI, QuickTime, Matroska's VfW mode), as
// opposed to the numbers that other demuxers keep in the same field (stream types, wave tags).
bool IsPrintableFourcc(uint32_t tag) {
  for (int i = 0; i < 4; ++i) {
    uint8_t c = uint8_t(tag >> (8 * i));
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

DWORD ClampToDword(double v) {
  if (!(v > 0)) return 0;
  return v >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<DWORD>(std::llround(v));
}

// The bit rate that OpenMediaFile settled (declared, from statistics tags, from the index or from
// the file's size); 0 unknown.
DWORD StreamBitRate(const AVStream& st) {
  return ClampToDword(static_cast<double>(st.codecpar->bit_rate));
}

// Lossless compressed audio: FLAC, ALAC, TTA, Monkey's Audio, TrueHD, MLP and the like, and
// WavPack, whose hybrid mode alone is lossy.
bool IsLossless(AVCodecID id) {
  const AVCodecDescriptor* d = avcodec_descriptor_get(id);
  if (!d || !(d->props & AV_CODEC_PROP_LOSSLESS)) return false;
  return !(d->props & AV_CODEC_PROP_LOSSY) || id == AV_CODEC_ID_WAVPACK;
}

bool IsIntraOnly(AVCodecID id) {
  const AVCodecDescriptor* d = avcodec_descriptor_get(id);
  return d && (d->props & AV_CODEC_PROP_INTRA_ONLY);
}

// Allocates the block and fills the record's format fields; the block starts zeroed.
BYTE* AllocBlock(AM_MEDIA_TYPE* mt, const GUID& formattype, size_t size) {
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(size));
  if (!block) return nullptr;
  std::memset(block, 0, size);
  mt->formattype = formattype;
  mt->cbFormat = static_cast<ULONG>(size);
  mt->pbFormat = block;
  return block;
}

// Fields shared by VIDEOINFOHEADER and VIDEOINFOHEADER2: the whole picture as source and
// target, the bit rate, the frame duration (0 when fps is unknown) and the bitmap header.
template <class Header>
void FillVideoHeader(const AVCodecParameters& par, DWORD bitRate, double fps,
                     const BITMAPINFOHEADER& bmi, Header* h) {
  h->rcSource = {0, 0, par.width, par.height};
  h->rcTarget = h->rcSource;
  h->dwBitRate = bitRate;
  h->AvgTimePerFrame = fps > 0 ? std::llround(1e7 / fps) : 0;
  h->bmiHeader = bmi;
}

// The same for a stream as the container holds it.
template <class Header>
void FillVideoHeader(const AVStream& st, const BITMAPINFOHEADER& bmi, Header* h) {
  FillVideoHeader(*st.codecpar, StreamBitRate(st), StreamFrameRate(st), bmi, h);
}

// The picture aspect that a frame of this shape is shown at (pixel aspect times frame shape).
void PictureAspect(const AVCodecParameters& par, DWORD* x, DWORD* y) {
  AVRational sar = par.sample_aspect_ratio;
  if (sar.num <= 0 || sar.den <= 0) sar = {1, 1};
  int nx = 0, ny = 0;
  av_reduce(&nx, &ny, int64_t(par.width) * sar.num, int64_t(par.height) * sar.den, INT_MAX);
  *x = static_cast<DWORD>(std::max(nx, 0));
  *y = static_cast<DWORD>(std::max(ny, 0));
}

// MPEG-2 profile and level, FFmpeg's numbering to the framework's (AM_MPEG2Profile_*,
// AM_MPEG2Level_*); 0 where there is no equivalent.
DWORD Mpeg2Profile(int p) {
  switch (p) {
    case 5:
      return 1;  // simple
    case 4:
      return 2;  // main
    case 3:
      return 3;  // SNR scalable
    case 2:
      return 4;  // spatially scalable
    case 1:
      return 5;  // high
    default:
      return 0;
  }
}
DWORD Mpeg2Level(int l) {
  switch (l) {
    case 10:
      return 1;  // low
    case 8:
      return 2;  // main
    case 6:
      return 3;  // high 1440
    case 4:
      return 4;  // high
    default:
      return 0;
  }
}

// The sequence header that MPEG blocks carry, when the demuxer found one (start code 0x1B3).
std::span<const uint8_t> SequenceHeader(const AVCodecParameters& par) {
  if (par.extradata && par.extradata_size >= 4 && par.extradata[0] == 0 && par.extradata[1] == 0 &&
      par.extradata[2] == 1 && par.extradata[3] == 0xB3)
    return {par.extradata, static_cast<size_t>(std::min(par.extradata_size, 1 << 16))};
  return {};
}

// The code that the bitmap header of a stream stored without one names its compression by:
// the container's own code, else the table's, else the one AVI files use for the codec; when
// that names none, the one QuickTime and MP4 files store. What is still no printable code
// becomes one that names nothing: a compressed stream must never pass for uncompressed RGB
// (code 0).
uint32_t CompressionCode(const AVCodecParameters& par, const CodecRow* row) {
  uint32_t code;
  if (IsPrintableFourcc(par.codec_tag))
    code = par.codec_tag;
  else if (row && row->tag)
    code = row->tag;
  else
    code = RiffTag(avformat_get_riff_video_tags(), par.codec_id);
  if (code == BI_RGB) code = RiffTag(avformat_get_mov_video_tags(), par.codec_id);
  return code == BI_RGB || !IsPrintableFourcc(code) ? kUnnamedVideo : code;
}

// The code of uncompressed frames that a container stores without one (YUV4MPEG, whose header
// names only its colour space: C420, C422, C444, mono): the framework's IYUV for planar 4:2:0,
// else the raw code that FFmpeg knows the layout by (Y42B, 444P, Y800, Y41B), else one that
// names nothing (10-bit layouts): YUV frames never pass for RGB. RGB layouts stay BI_RGB.
uint32_t RawLayoutCode(int format) {
  if (format < 0) return BI_RGB;
  const auto pixelFormat = static_cast<AVPixelFormat>(format);
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(pixelFormat);
  if (!desc || (desc->flags & AV_PIX_FMT_FLAG_RGB) || (desc->flags & AV_PIX_FMT_FLAG_PAL))
    return BI_RGB;
  if (pixelFormat == AV_PIX_FMT_YUV420P || pixelFormat == AV_PIX_FMT_YUVJ420P)
    return Fourcc("IYUV");
  const uint32_t code = avcodec_pix_fmt_to_codec_tag(pixelFormat);
  return IsPrintableFourcc(code) ? code : kUnnamedVideo;
}

HRESULT BuildVideo(const AVStream& st, const StoredFormat& stored, const CodecRow* row,
                   AM_MEDIA_TYPE* mt) {
  const AVCodecParameters& par = *st.codecpar;
  mt->majortype = MEDIATYPE_Video;
  mt->bTemporalCompression = IsIntraOnly(par.codec_id) ? 0 : 1;

  BITMAPINFOHEADER bmi{};
  if (stored.bytes.size() >= sizeof(bmi)) {
    // AVI keeps the header as its writer declared it (negative height, bit count, code).
    std::memcpy(&bmi, stored.bytes.data(), sizeof(bmi));
    bmi.biSize = sizeof(bmi);
  } else {
    bmi.biSize = sizeof(bmi);
    bmi.biWidth = par.width;
    bmi.biHeight = par.height;
    bmi.biPlanes = 1;
    int bits = par.bits_per_coded_sample;
    if (bits <= 0 && par.format >= 0)
      bits = av_get_bits_per_pixel(av_pix_fmt_desc_get(static_cast<AVPixelFormat>(par.format)));
    bmi.biBitCount = static_cast<WORD>(bits > 0 ? bits : 24);
    if (par.codec_id != AV_CODEC_ID_RAWVIDEO || IsPrintableFourcc(par.codec_tag))
      bmi.biCompression = CompressionCode(par, row);
    else
      bmi.biCompression = RawLayoutCode(par.format);
  }

  // Uncompressed frames: BI_RGB (QuickTime calls them "raw "); their subtype is their depth.
  bool rgb = par.codec_id == AV_CODEC_ID_RAWVIDEO &&
             (bmi.biCompression == BI_RGB || bmi.biCompression == Fourcc("raw "));
  if (rgb) {
    bmi.biCompression = BI_RGB;
    switch (bmi.biBitCount) {
      case 32:
        mt->subtype = MEDIASUBTYPE_RGB32;
        break;
      case 24:
        mt->subtype = MEDIASUBTYPE_RGB24;
        break;
      case 16:
        mt->subtype = MEDIASUBTYPE_RGB555;
        break;  // BI_RGB at 16 bits is 5-5-5
      case 8:
        mt->subtype = MEDIASUBTYPE_RGB8;
        break;
      case 4:
        mt->subtype = MEDIASUBTYPE_RGB4;
        break;
      case 1:
        mt->subtype = MEDIASUBTYPE_RGB1;
        break;
      default:
        mt->subtype = GUID_NULL;
        break;
    }
    if (bmi.biSizeImage == 0) {
      // Rows of a DIB are padded to 32 bits.
      int64_t stride = (int64_t(std::abs(bmi.biWidth)) * bmi.biBitCount + 31) / 32 * 4;
      bmi.biSizeImage = static_cast<DWORD>(stride * std::abs(int64_t(bmi.biHeight)));
    }
    mt->bFixedSizeSamples = 1;
    mt->lSampleSize = bmi.biSizeImage;
  } else if (row && row->subtype) {
    mt->subtype = *row->subtype;
  } else {
    mt->subtype = bmi.biCompression ? SubtypeFromCode(bmi.biCompression) : GUID_NULL;
  }

  Block block = row ? row->block : Block::kByKind;
  if (block == Block::kMpeg1Video) {
    auto seq = SequenceHeader(par);
    // Never shorter than the record, even without a sequence header: readers take a shorter
    // block for no block at all.
    size_t size =
        std::max(sizeof(MPEG1VIDEOINFO), offsetof(MPEG1VIDEOINFO, bSequenceHeader) + seq.size());
    auto* info = reinterpret_cast<MPEG1VIDEOINFO*>(AllocBlock(mt, FORMAT_MPEGVideo, size));
    if (!info) return E_OUTOFMEMORY;
    FillVideoHeader(st, bmi, &info->hdr);
    info->cbSequenceHeader = static_cast<DWORD>(seq.size());
    if (!seq.empty()) std::memcpy(info->bSequenceHeader, seq.data(), seq.size());
    return S_OK;
  }
  if (block == Block::kMpeg2Video) {
    auto seq = SequenceHeader(par);
    size_t size =
        std::max(sizeof(MPEG2VIDEOINFO), offsetof(MPEG2VIDEOINFO, dwSequenceHeader) + seq.size());
    auto* info = reinterpret_cast<MPEG2VIDEOINFO*>(AllocBlock(mt, FORMAT_MPEG2Video, size));
    if (!info) return E_OUTOFMEMORY;
    FillVideoHeader(st, bmi, &info->hdr);
    PictureAspect(par, &info->hdr.dwPictAspectRatioX, &info->hdr.dwPictAspectRatioY);
    info->cbSequenceHeader = static_cast<DWORD>(seq.size());
    info->dwProfile = Mpeg2Profile(par.profile);
    info->dwLevel = Mpeg2Level(par.level);
    if (!seq.empty()) std::memcpy(info->dwSequenceHeader, seq.data(), seq.size());
    return S_OK;
  }
  AVRational sar = par.sample_aspect_ratio;
  bool square = sar.num <= 0 || sar.den <= 0 || sar.num == sar.den;
  if (square) {
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(
        AllocBlock(mt, FORMAT_VideoInfo, sizeof(VIDEOINFOHEADER)));
    if (!vih) return E_OUTOFMEMORY;
    FillVideoHeader(st, bmi, vih);
    return S_OK;
  }
  // Non-square pixels: only the second header can say how the picture is shown.
  auto* vih2 = reinterpret_cast<VIDEOINFOHEADER2*>(
      AllocBlock(mt, FORMAT_VideoInfo2, sizeof(VIDEOINFOHEADER2)));
  if (!vih2) return E_OUTOFMEMORY;
  FillVideoHeader(st, bmi, vih2);
  PictureAspect(par, &vih2->dwPictAspectRatioX, &vih2->dwPictAspectRatioY);
  return S_OK;
}

// Containers that store a WAVEFORMATEX tag in the codec tag field (ASF, Matroska's ACM mode)
// next to those whose record we read ourselves (AVI, WAV).
bool StoresWaveTag(const AVFormatContext& ctx, const AVCodecParameters& par) {
  if (par.codec_tag == 0 || par.codec_tag > 0xFFFF || !ctx.iformat) return false;
  const char* name = ctx.iformat->name;
  return std::strstr(name, "asf") || std::strstr(name, "matroska");
}

// The bytes per second of a stream that the container indexes packet by packet with their sizes
// (AVI): its bytes over its length; 0 where an entry has no size or the length is unknown.
uint32_t IndexedByteRate(const AVFormatContext& ctx, const AVStream& st,
                         const StoredFormat& stored) {
  const double length = StreamLengthSeconds(ctx, st);
  if (stored.indexBytes >= 0) {  // FFmpeg holds part of the index; this is the whole one's sum
    const double rate = length > 0 ? stored.indexBytes / length : 0;
    return rate >= 1 && rate < UINT32_MAX ? static_cast<uint32_t>(std::llround(rate)) : 0;
  }
  const int n = avformat_index_get_entries_count(&st);
  if (length <= 0 || n <= 0) return 0;
  double bytes = 0;
  for (int k = 0; k < n; ++k) {
    const AVIndexEntry* e = avformat_index_get_entry(const_cast<AVStream*>(&st), k);
    if (!e || e->size <= 0) return 0;
    bytes += e->size;
  }
  const double rate = bytes / length;
  return rate >= 1 && rate < UINT32_MAX ? static_cast<uint32_t>(std::llround(rate)) : 0;
}

HRESULT BuildAudio(const AVFormatContext& ctx, const AVStream& st, const StoredFormat& stored,
                   const CodecRow* row, AM_MEDIA_TYPE* mt) {
  const AVCodecParameters& par = *st.codecpar;
  mt->majortype = MEDIATYPE_Audio;

  if (stored.bytes.size() >= sizeof(WAVEFORMATEX)) {
    // AVI and WAV: the record exactly as the file declares it, tag 0xFFFE included.
    BYTE* block = AllocBlock(mt, FORMAT_WaveFormatEx, stored.bytes.size());
    if (!block) return E_OUTOFMEMORY;
    std::memcpy(block, stored.bytes.data(), stored.bytes.size());
    auto* wfx = reinterpret_cast<WAVEFORMATEX*>(block);
    // A cbSize past the chunk would send readers beyond the block.
    wfx->cbSize = static_cast<WORD>(std::min<size_t>(wfx->cbSize, stored.bytes.size() - 18));
    if (row && row->subtype)
      mt->subtype = *row->subtype;
    else if (wfx->wFormatTag == WAVE_FORMAT_EXTENSIBLE && stored.bytes.size() >= 40)
      std::memcpy(&mt->subtype, block + 24, sizeof(GUID));  // the sub-format is the subtype
    else
      mt->subtype = SubtypeFromCode(wfx->wFormatTag);
    if (wfx->wFormatTag == WAVE_FORMAT_PCM || wfx->wFormatTag == WAVE_FORMAT_IEEE_FLOAT ||
        wfx->wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
      mt->bFixedSizeSamples = 1;
      mt->lSampleSize = wfx->nBlockAlign;
    } else if (wfx->nAvgBytesPerSec == 0) {
      // Variable-rate MP3 in AVI declares no byte rate; its index tells the average (the first
      // frame's rate, which a Xing header frame makes the highest, is none).
      wfx->nAvgBytesPerSec = IndexedByteRate(ctx, st, stored);
    }
    return S_OK;
  }

  uint32_t tag = 0;
  if (StoresWaveTag(ctx, par))
    tag = par.codec_tag;
  else if (row && row->tag)
    tag = row->tag;
  else
    tag = RiffTag(avformat_get_riff_audio_tags(), par.codec_id);
  // A format that no wave format tag names is told by its four-character code in the subtype,
  // with the tag left "unknown" (0); kNoTag, or a number that is no tag, names nothing.
  uint32_t code = tag;
  if (tag > 0xFFFF) {
    code = IsPrintableFourcc(tag) ? tag : 0;
    tag = 0;
  }

  int channels = par.ch_layout.nb_channels;
  // Bits per sample are those of the coded samples: fixed by the codec (PCM, ADPCM), or, for
  // PCM whose packing varies (DVD and Blu-ray LPCM), declared by the stream. Lossless codecs
  // keep the depth of the samples they restore (FLAC at 24 bits has 24). Lossy audio has none
  // (0), whatever its decoder would deliver.
  bool pcm = tag == WAVE_FORMAT_PCM || tag == WAVE_FORMAT_IEEE_FLOAT;
  int bits = std::max(av_get_bits_per_sample(par.codec_id), 0);
  if (bits == 0 && (pcm || IsLossless(par.codec_id)))
    bits = par.bits_per_raw_sample > 0 ? par.bits_per_raw_sample : par.bits_per_coded_sample;
  // Codec setup bytes follow the record, as the framework's decoders expect them (AAC's
  // AudioSpecificConfig, Vorbis headers); cbSize is 16 bits wide.
  size_t extra = par.extradata && par.extradata_size > 0 && par.extradata_size <= 0xFFFF - 22
                     ? static_cast<size_t>(par.extradata_size)
                     : 0;
  if (pcm) extra = 0;
  auto* wfx = reinterpret_cast<WAVEFORMATEX*>(
      AllocBlock(mt, FORMAT_WaveFormatEx, sizeof(WAVEFORMATEX) + extra));
  if (!wfx) return E_OUTOFMEMORY;
  wfx->wFormatTag = static_cast<WORD>(tag);
  wfx->nChannels = static_cast<WORD>(std::clamp(channels, 0, 0xFFFF));
  wfx->nSamplesPerSec = static_cast<DWORD>(std::max(par.sample_rate, 0));
  wfx->wBitsPerSample = static_cast<WORD>(std::clamp(bits, 0, 0xFFFF));
  // A damaged header may claim billions of channels: the product stays within the fields.
  const int frameBytes = static_cast<int>(int64_t{wfx->nChannels} * wfx->wBitsPerSample / 8);
  if (par.bit_rate > 0)
    wfx->nAvgBytesPerSec = ClampToDword(static_cast<double>(par.bit_rate) / 8);
  else if (pcm)
    wfx->nAvgBytesPerSec = ClampToDword(double(frameBytes) * wfx->nSamplesPerSec);
  if (par.block_align > 0)
    wfx->nBlockAlign = static_cast<WORD>(std::min(par.block_align, 0xFFFF));
  else
    wfx->nBlockAlign = static_cast<WORD>(pcm && frameBytes > 0 ? frameBytes : 1);
  wfx->cbSize = static_cast<WORD>(extra);
  if (extra) std::memcpy(reinterpret_cast<BYTE*>(wfx) + sizeof(WAVEFORMATEX), par.extradata, extra);

  if (row && row->subtype)
    mt->subtype = *row->subtype;
  else
    mt->subtype = code ? SubtypeFromCode(code) : GUID_NULL;
  if (pcm) {
    mt->bFixedSizeSamples = 1;
    mt->lSampleSize = wfx->nBlockAlign;
  }
  return S_OK;
}

}  // namespace

HRESULT BuildMediaType(const AVFormatContext& ctx, const AVStream& st, const StoredFormat& stored,
                       AM_MEDIA_TYPE* mt) {
  *mt = {};
  const AVCodecParameters& par = *st.codecpar;
  const CodecRow* row = FindRow(par.codec_id);
  HRESULT hr = S_OK;
  switch (par.codec_type) {
    case AVMEDIA_TYPE_VIDEO:
      hr = BuildVideo(st, stored, row, mt);
      break;
    case AVMEDIA_TYPE_AUDIO:
      hr = BuildAudio(ctx, st, stored, row, mt);
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      // Subtitles carry no format block.
      mt->majortype = MEDIATYPE_Text;
      mt->subtype = row && row->subtype ? *row->subtype : GUID_NULL;
      break;
    case AVMEDIA_TYPE_DATA:
      // QuickTime time code tracks are the framework's time code; other data is a byte stream.
      mt->majortype = par.codec_tag == Fourcc("tmcd") ? MEDIATYPE_Timecode : MEDIATYPE_Stream;
      break;
    case AVMEDIA_TYPE_ATTACHMENT:
      // Matroska attachments (fonts, covers) are files carried along.
      mt->majortype = MEDIATYPE_File;
      break;
    default:
      break;
  }
  if (FAILED(hr)) {
    FreeMediaType(*mt);
    *mt = {};
  }
  return hr;
}

}  // namespace mp::ffmpeg

namespace mp::ffmpeg {

namespace {

struct DecodedVideo {
  const GUID* subtype;
  uint32_t compression;  // BI_RGB or the layout's code
  WORD bits;
};

// Decoded frames in the layouts that the framework names; anything else is handed on as 32-bit
// RGB, the layout a converter in front of the renderer would make of it.
DecodedVideo DecodedLayout(int pixelFormat) {
  static const GUID kNv12 = SubtypeFromCode(Fourcc("NV12"));
  switch (pixelFormat) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
      return {&MEDIASUBTYPE_IYUV, Fourcc("IYUV"), 12};  // planar Y, U, V: IYUV (= I420)
    case AV_PIX_FMT_NV12:
      return {&kNv12, Fourcc("NV12"), 12};
    case AV_PIX_FMT_YUYV422:
      return {&MEDIASUBTYPE_YUY2, Fourcc("YUY2"), 16};
    case AV_PIX_FMT_UYVY422:
      return {&MEDIASUBTYPE_UYVY, Fourcc("UYVY"), 16};
    case AV_PIX_FMT_BGR24:
      return {&MEDIASUBTYPE_RGB24, BI_RGB, 24};
    default:
      return {&MEDIASUBTYPE_RGB32, BI_RGB, 32};
  }
}

}  // namespace

HRESULT BuildDecodedMediaType(const AVCodecParameters& par, int decodedFormat, double fps,
                              AM_MEDIA_TYPE* mt) {
  *mt = {};
  switch (par.codec_type) {
    case AVMEDIA_TYPE_VIDEO: {
      // Decoders of 4:2:0 video are the rule; a layout still unknown is taken as that.
      DecodedVideo layout = DecodedLayout(decodedFormat >= 0 ? decodedFormat : AV_PIX_FMT_YUV420P);
      mt->majortype = MEDIATYPE_Video;
      mt->subtype = *layout.subtype;
      BITMAPINFOHEADER bmi{};
      bmi.biSize = sizeof(bmi);
      bmi.biWidth = par.width;
      bmi.biHeight = par.height;
      bmi.biPlanes = 1;
      bmi.biBitCount = layout.bits;
      bmi.biCompression = layout.compression;
      bmi.biSizeImage = static_cast<DWORD>(int64_t(par.width) * par.height * layout.bits / 8);
      mt->bFixedSizeSamples = 1;
      mt->lSampleSize = bmi.biSizeImage;
      AVRational sar = par.sample_aspect_ratio;
      bool square = sar.num <= 0 || sar.den <= 0 || sar.num == sar.den;
      // The rate of the uncompressed frames.
      const DWORD bitRate = static_cast<DWORD>(
          std::min<double>(double(bmi.biSizeImage) * 8 * std::max(fps, 0.0), 4294967295.0));
      if (square) {
        auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(
            AllocBlock(mt, FORMAT_VideoInfo, sizeof(VIDEOINFOHEADER)));
        if (!vih) return E_OUTOFMEMORY;
        FillVideoHeader(par, bitRate, fps, bmi, vih);
      } else {
        auto* vih2 = reinterpret_cast<VIDEOINFOHEADER2*>(
            AllocBlock(mt, FORMAT_VideoInfo2, sizeof(VIDEOINFOHEADER2)));
        if (!vih2) return E_OUTOFMEMORY;
        FillVideoHeader(par, bitRate, fps, bmi, vih2);
        PictureAspect(par, &vih2->dwPictAspectRatioX, &vih2->dwPictAspectRatioY);
      }
      return S_OK;
    }
    case AVMEDIA_TYPE_AUDIO: {
      auto format = static_cast<AVSampleFormat>(decodedFormat);
      bool isFloat = false;
      int bits = 16;  // what decoders of lossy formats give when not told otherwise
      switch (av_get_packed_sample_fmt(format)) {
        case AV_SAMPLE_FMT_U8:
          bits = 8;
          break;
        case AV_SAMPLE_FMT_S32:
          bits = 32;
          break;
        case AV_SAMPLE_FMT_FLT:
          bits = 32;
          isFloat = true;
          break;
        case AV_SAMPLE_FMT_DBL:
          bits = 64;
          isFloat = true;
          break;
        default:
          break;
      }
      mt->majortype = MEDIATYPE_Audio;
      mt->subtype = isFloat ? MEDIASUBTYPE_IEEE_FLOAT : MEDIASUBTYPE_PCM;
      auto* wfx = reinterpret_cast<WAVEFORMATEX*>(
          AllocBlock(mt, FORMAT_WaveFormatEx, sizeof(WAVEFORMATEX)));
      if (!wfx) return E_OUTOFMEMORY;
      int channels = std::clamp(par.ch_layout.nb_channels, 0, 0xFFFF);
      wfx->wFormatTag = isFloat ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
      wfx->nChannels = static_cast<WORD>(channels);
      wfx->nSamplesPerSec = static_cast<DWORD>(std::max(par.sample_rate, 0));
      wfx->wBitsPerSample = static_cast<WORD>(bits);
      wfx->nBlockAlign = static_cast<WORD>(channels * bits / 8);
      wfx->nAvgBytesPerSec = wfx->nBlockAlign * wfx->nSamplesPerSec;
      mt->bFixedSizeSamples = 1;
      mt->lSampleSize = wfx->nBlockAlign;
      return S_OK;
    }
    case AVMEDIA_TYPE_SUBTITLE:
      mt->majortype = MEDIATYPE_Text;
      return S_OK;
    default:
      return E_INVALIDARG;
  }
}

// Media types go out as task-allocator copies that the caller frees (DeleteMediaType).
}  // namespace mp::ffmpeg
