// The DVD information that the component keeps: the volume's settings in TQXDVDInfo and one
// TQX_DVD_TitleInfo per title in TQX_DVD_Titles, held in the DVD navigator's own records.
// A TQXDVDInfo owns its Titles; every list owns its elements. One thread at a time.
#pragma once

#include <cstdint>

#include "platform/dshow/dvd.h"
#include "platform/export.h"
#include "platform/vcl/classes.h"
#include "platform/vcl/lists.h"

// One title, filled by the DVD reader for title number Index + 1.
class MP_API TQX_DVD_TitleInfo : public TObject {
 public:
  uint32_t ChaptersCount = 0;
  DVD_MenuAttributes MenuAttributes{};
  DVD_TitleAttributes TitleAttributes{};
  DVD_HMSF_TIMECODE TotalTime{};
  uint32_t TimeCodeFlags = 0;  // DVD_TIMECODE_FLAGS
  uint32_t ParentalLevels = 0;
};

// The titles of a volume; Item(0) is title 1.
class MP_API TQX_DVD_Titles : public TObject {
 public:
  TQX_DVD_TitleInfo* Item(uint32_t index) const { return list_.Items(index); }
  void Add(TQX_DVD_TitleInfo* title) { list_.Add(title); }
  void Clear() { list_.Clear(); }
  int Count() const { return list_.Count(); }

 private:
  TObjectList<TQX_DVD_TitleInfo> list_;
};

// Stream records and lists that applications may use to keep a title's streams apart; the
// component itself fills none of them.
class MP_API TQX_DVD_VideoStream : public TObject {
 public:
  DVD_VideoAttributes Attributes{};
};
class MP_API TQX_DVD_AudioStream : public TObject {
 public:
  DVD_AudioAttributes Attributes{};
};
class MP_API TQX_DVD_SubpictureStream : public TObject {
 public:
  DVD_SubpictureAttributes Attributes{};
};

template <class T>
class TQX_DVD_StreamList : public TObject {
 public:
  T* Item(uint32_t index) const { return list_.Items(index); }
  void Add(T* stream) { list_.Add(stream); }

 private:
  TObjectList<T> list_;
};
class MP_API TQX_DVD_VideoStreams : public TQX_DVD_StreamList<TQX_DVD_VideoStream> {};
class MP_API TQX_DVD_AudioStreams : public TQX_DVD_StreamList<TQX_DVD_AudioStream> {};
class MP_API TQX_DVD_SubpictureStreams : public TQX_DVD_StreamList<TQX_DVD_SubpictureStream> {};

// The volume and player settings of the last read DVD, and its titles.
class MP_API TQXDVDInfo : public TObject {
 public:
  TQXDVDInfo() = default;
  TQXDVDInfo(const TQXDVDInfo&) = delete;
  TQXDVDInfo& operator=(const TQXDVDInfo&) = delete;

  TQX_DVD_Titles Titles;
  LCID DefaultMenuLanguage = 0;
  DVD_MenuAttributes VMGAttributes{};
  SPRMARRAY SPRMs{};
  GPRMARRAY GPRMs{};
  uint32_t UOPs = 0;
  uint64_t DiscID = 0;
  uint32_t NumberOfVolumes = 0;
  uint32_t Volume = 0;
  DVD_DISC_SIDE DiscSide{};
  uint32_t NumberOfTitles = 0;
  uint8_t CountryCode[2]{};
  DVD_DECODER_CAPS DecoderCaps{};
  uint32_t AudioStreamsAvailable = 0;
  uint32_t CurrentAudioStream = 0;
  LCID DefaultAudioLanguage = 0;
  DVD_AUDIO_LANG_EXT DefaultAudioLanguageExt{};
  uint32_t SubpictureStreamsAvailable = 0;
  uint32_t CurrentSubpictureStream = 0;
  bool SubpictureEnabled = false;
  LCID DefaultSubpictureLanguage = 0;
  DVD_SUBPICTURE_LANG_EXT DefaultSubpictureLanguageExt{};
  uint32_t ParentalLevel = 0;
};
