// TQXVideoInfo, the media information component, and its result records. The component owns
// its stream lists and their stream objects, its DVDInfo and its seven name lists; a stream
// object handed out by AudioStream or TextStream is borrowed until the next ReadInfo. Every
// operation runs on the caller's thread, which must have initialised the object system.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/export.h"
#include "platform/vcl/classes.h"
#include "platform/vcl/lists.h"
#include "qx_ds_adds_for_info/property_pages.h"
#include "videoinfom/details.h"
#include "videoinfom/dvdinfo.h"
#include "videoinfom/play_check.h"

// The last video stream that the probe read.
struct TQXVideoStreamInfo {
  std::string Codec;
  std::string Duration;
  std::string DurationMS;
  std::string FOURCC;
  std::string OtherFormatType;
  std::string AspectRatio;
  double Bitrate = 0;
  double FrameRate = 0;
  double AspectRatioValue = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t FramesCount = 0;
  int32_t AspectX = 0;
  int32_t AspectY = 0;
};

// One audio stream of the last probed file.
class MP_API TQXAudioStreamInfo : public TObject {
 public:
  std::string Bitrate;
  std::string Channels;
  std::string SampleRate;
  std::string BPS;
  std::string Codec;
  std::string CodecInfo;
  std::string Duration;
  std::string DurationMS;
};

// A text stream record; no operation of the component fills the text stream list.
class MP_API TQXTextStreamInfo : public TObject {
 public:
  std::string Codec;
  std::string CodecInfo;
  std::string Language;
};

class MP_API TQXVideoInfo : public TComponent {
 public:
  explicit TQXVideoInfo(TComponent* owner);
  ~TQXVideoInfo() override;

  static const char* StaticClassName() { return "TQXVideoInfo"; }
  std::string ClassName() const override { return StaticClassName(); }

  // Empties the stream lists and probes FileName into the fields; never raises: a missing or
  // unreadable file shows as "FILE NOT FOUND" or "ERROR" in VideoMajorType.
  void ReadInfo();
  // Whether the framework can build a playback graph for fileName (FileName is not used);
  // error and message say why not. Never raises; on an internal failure returns false and
  // leaves error and message as they were. The file that the check opened stays with the back
  // end for the next probe of the same unchanged file (see ProbeInfo in info_record.cpp).
  bool IsFilePlayable(const std::u16string& fileName, QX_FILE_PLAY_ERROR& error,
                      std::u16string& message);
  // Reads the DVD-Video volume named by FileName into DVDInfo (its titles replaced, every
  // other field overwritten where the navigator answers). Never raises.
  void ReadDVDInfo();

  // Refills the seven name lists from their device categories (each list is emptied first).
  // Errors reach the caller; lists not yet refilled then stay empty.
  void ReadLists();
  // The dialogs of the audio codec, video codec or filter named name (compared without regard
  // to case; the last of equal names): whether it has the dialog kind, or show it modally.
  // Never raise: a name no device bears, or any failure, gives false or shows nothing.
  bool AudioCodecHasDialog(const std::string& name, QX_Filter_PropertyPage kind);
  void AudioCodecShowDialog(const std::string& name, QX_Filter_PropertyPage kind);
  bool VideoCodecHasDialog(const std::string& name, QX_Filter_PropertyPage kind);
  void VideoCodecShowDialog(const std::string& name, QX_Filter_PropertyPage kind);
  bool FilterHasDialog(const std::string& name, QX_Filter_PropertyPage kind);
  void FilterShowDialog(const std::string& name, QX_Filter_PropertyPage kind);

  int32_t AudioStreamsCount() const { return audio_streams_->Count(); }
  int32_t TextStreamsCount() const { return text_streams_->Count(); }
  // The stream at index, in file order; EListError for an index of the count or more.
  TQXAudioStreamInfo* AudioStream(uint32_t index) const { return audio_streams_->Items(index); }
  TQXTextStreamInfo* TextStream(uint32_t index) const { return text_streams_->Items(index); }

  // Published properties, in publishing order.
  TQXVideoStreamInfo Video() const { return video_; }
  TQXDVDInfo* DVDInfo() const { return dvd_info_; }
  // Stores info itself (no copy); the component destroys what DVDInfo holds when it is
  // destroyed. The object held before is handed back to the caller, who then owns it.
  [[nodiscard]] std::unique_ptr<TQXDVDInfo> SetDVDInfo(TQXDVDInfo* info);
  std::vector<std::string>& List_AudioCodecs() const { return *list_audio_codecs_; }
  std::vector<std::string>& List_VideoCodecs() const { return *list_video_codecs_; }
  std::vector<std::string>& List_DirectShowFilters() const { return *list_directshow_filters_; }
  std::vector<std::string>& List_VideoCaptureDevices() const {
    return *list_video_capture_devices_;
  }
  std::vector<std::string>& List_AudioCaptureDevices() const {
    return *list_audio_capture_devices_;
  }
  std::vector<std::string>& List_AudioOutputDevices() const { return *list_audio_output_devices_; }
  std::vector<std::string>& List_TVTuners() const { return *list_tv_tuners_; }
  const std::string& FileFormat() const { return file_format_; }
  const std::string& OtherMajorType() const { return other_major_type_; }
  const std::string& OtherSubType() const { return other_sub_type_; }
  const std::string& VideoMajorType() const { return video_major_type_; }
  const std::string& VideoSubType() const { return video_sub_type_; }
  const std::string& AudioMajorType() const { return audio_major_type_; }
  const std::string& AudioSubType() const { return audio_sub_type_; }
  const std::string& FileName() const { return file_name_; }
  void SetFileName(std::string name) { file_name_ = std::move(name); }

  // Beside the records above, which stay as they are: every stream of the file read by the
  // last ReadInfo with its language, title, flags, colour, HDR metadata, rotation and format,
  // its chapters and its tags (videoinfom/details.h). Empty when the file was not read.
  const TQXFileDetails& Details() const { return details_; }
  // Whether ReadInfo fills Details() (true until set otherwise). A caller that never looks at
  // them sets false and spares the read of the first packets that some of them need; Details()
  // then stays empty, and the records above are the same.
  bool ReadsDetails() const { return reads_details_; }
  void SetReadsDetails(bool read) { reads_details_ = read; }

 private:
  // The file probe and the other readers of this unit fill the fields directly.
  friend class TQXVideoInfoWriter;

  using TextList = std::vector<std::string>;

  std::unique_ptr<TObjectList<TQXAudioStreamInfo>> audio_streams_;
  std::unique_ptr<TObjectList<TQXTextStreamInfo>> text_streams_;
  TQXVideoStreamInfo video_;
  std::string file_format_;
  std::string other_major_type_;
  std::string other_sub_type_;
  std::string video_major_type_;
  std::string video_sub_type_;
  std::string audio_major_type_;
  std::string audio_sub_type_;
  std::string file_name_;
  TQXDVDInfo* dvd_info_ = nullptr;  // owned; see SetDVDInfo
  std::unique_ptr<TextList> list_audio_codecs_;
  std::unique_ptr<TextList> list_video_codecs_;
  std::unique_ptr<TextList> list_directshow_filters_;
  std::unique_ptr<TextList> list_video_capture_devices_;
  std::unique_ptr<TextList> list_audio_capture_devices_;
  std::unique_ptr<TextList> list_audio_output_devices_;
  std::unique_ptr<TextList> list_tv_tuners_;
  TQXFileDetails details_;
  bool reads_details_ = true;
};

// The work of ReadDVDInfo: true when the reading sequence ran to its end, false when an error
// ended it (titles appended before it stay). Raises nothing.
bool ReadDVDVolume(const std::string& path, TQXDVDInfo& info);
