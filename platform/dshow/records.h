// The media framework's records and format blocks, in the published field order and
// little-endian packing: back ends write these bytes and the probe reads them. Plain data.
#pragma once

#include <cstdint>

#include "platform/com/unknown.h"

using BYTE = uint8_t;
using WORD = uint16_t;
using LONG = int32_t;
using LCID = uint32_t;
using ULONGLONG = uint64_t;

struct RECT {
  LONG left, top, right, bottom;
};

// The media type of a stream or a connection. Whoever receives one from the framework owns
// its format block (CoTaskMemAlloc memory) and one reference on pUnk.
struct AM_MEDIA_TYPE {
  GUID majortype;
  GUID subtype;
  BOOL bFixedSizeSamples;
  BOOL bTemporalCompression;
  ULONG lSampleSize;
  GUID formattype;
  IUnknown* pUnk;
  ULONG cbFormat;
  BYTE* pbFormat;
};

// Releases the format block and pUnk of a media type and clears them (the record stays).
MP_API void FreeMediaType(AM_MEDIA_TYPE& mt);
// Frees a media type allocated with CoTaskMemAlloc together with its contents.
MP_API void DeleteMediaType(AM_MEDIA_TYPE* mt);
// Deep copy: a new format block, one more reference on pUnk. E_OUTOFMEMORY leaves dst empty.
MP_API HRESULT CopyMediaType(AM_MEDIA_TYPE* dst, const AM_MEDIA_TYPE* src);

// biCompression values that are not four-character codes.
inline constexpr uint32_t BI_RGB = 0;
inline constexpr uint32_t BI_RLE8 = 1;
inline constexpr uint32_t BI_RLE4 = 2;
inline constexpr uint32_t BI_BITFIELDS = 3;

#pragma pack(push, 2)
struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;  // negative for a top-down frame
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;  // BI_* or a four-character code
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
#pragma pack(pop)
static_assert(sizeof(BITMAPINFOHEADER) == 40);

// FORMAT_VideoInfo
struct VIDEOINFOHEADER {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  REFERENCE_TIME AvgTimePerFrame;  // 100 ns units
  BITMAPINFOHEADER bmiHeader;
};
static_assert(sizeof(VIDEOINFOHEADER) == 88);

// FORMAT_VideoInfo2: adds interlacing and the picture aspect ratio.
struct VIDEOINFOHEADER2 {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  REFERENCE_TIME AvgTimePerFrame;
  DWORD dwInterlaceFlags;
  DWORD dwCopyProtectFlags;
  DWORD dwPictAspectRatioX;
  DWORD dwPictAspectRatioY;
  DWORD dwControlFlags;
  DWORD dwReserved2;
  BITMAPINFOHEADER bmiHeader;
};
static_assert(sizeof(VIDEOINFOHEADER2) == 112);

// FORMAT_MPEGVideo: the sequence header follows the fixed part.
struct MPEG1VIDEOINFO {
  VIDEOINFOHEADER hdr;
  DWORD dwStartTimeCode;
  DWORD cbSequenceHeader;
  BYTE bSequenceHeader[1];
};

// FORMAT_MPEG2Video: the sequence header follows the fixed part.
struct MPEG2VIDEOINFO {
  VIDEOINFOHEADER2 hdr;
  DWORD dwStartTimeCode;
  DWORD cbSequenceHeader;
  DWORD dwProfile;
  DWORD dwLevel;
  DWORD dwFlags;
  DWORD dwSequenceHeader[1];
};

// FORMAT_WaveFormatEx: cbSize bytes of codec data follow the 18-byte record.
#pragma pack(push, 1)
struct WAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;
};
// Tag 0xFFFE: the extensible form, 22 more bytes.
struct WAVEFORMATEXTENSIBLE {
  WAVEFORMATEX Format;
  WORD wValidBitsPerSample;
  DWORD dwChannelMask;
  GUID SubFormat;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == 40);

inline constexpr WORD WAVE_FORMAT_PCM = 0x0001;
inline constexpr WORD WAVE_FORMAT_IEEE_FLOAT = 0x0003;
inline constexpr WORD WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

struct IFilterGraph;
struct IBaseFilter;

inline constexpr int MAX_FILTER_NAME = 128;
inline constexpr int MAX_PIN_NAME = 128;

// QueryFilterInfo's answer: the caller releases pGraph when it is set.
struct FILTER_INFO {
  char16_t achName[MAX_FILTER_NAME];
  IFilterGraph* pGraph;
};

enum PIN_DIRECTION : int32_t { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };

// QueryPinInfo's answer: the caller releases pFilter when it is set.
struct PIN_INFO {
  IBaseFilter* pFilter;
  PIN_DIRECTION dir;
  char16_t achName[MAX_PIN_NAME];
};

enum FILTER_STATE : int32_t { State_Stopped = 0, State_Paused = 1, State_Running = 2 };

// A counted array of GUIDs in task-allocator memory (property page lists).
struct CAUUID {
  ULONG cElems;
  GUID* pElems;
};
