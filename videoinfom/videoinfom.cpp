#include "videoinfom/videoinfom.h"

// Members are made in declaration order, which is the order the component promises: the two
// stream lists, DVDInfo, then the seven name lists.
TQXVideoInfo::TQXVideoInfo(TComponent* owner)
    : TComponent(owner),
      audio_streams_(std::make_unique<TObjectList<TQXAudioStreamInfo>>()),
      text_streams_(std::make_unique<TObjectList<TQXTextStreamInfo>>()),
      dvd_info_(new TQXDVDInfo),
      list_audio_codecs_(std::make_unique<TextList>()),
      list_video_codecs_(std::make_unique<TextList>()),
      list_directshow_filters_(std::make_unique<TextList>()),
      list_video_capture_devices_(std::make_unique<TextList>()),
      list_audio_capture_devices_(std::make_unique<TextList>()),
      list_audio_output_devices_(std::make_unique<TextList>()),
      list_tv_tuners_(std::make_unique<TextList>()) {}

// Torn down in the constructor's order (not the reverse that member destruction would give),
// then the base.
TQXVideoInfo::~TQXVideoInfo() {
  audio_streams_.reset();
  text_streams_.reset();
  delete dvd_info_;
  dvd_info_ = nullptr;
  list_audio_codecs_.reset();
  list_video_codecs_.reset();
  list_directshow_filters_.reset();
  list_video_capture_devices_.reset();
  list_audio_capture_devices_.reset();
  list_audio_output_devices_.reset();
  list_tv_tuners_.reset();
}

std::unique_ptr<TQXDVDInfo> TQXVideoInfo::SetDVDInfo(TQXDVDInfo* info) {
  std::unique_ptr<TQXDVDInfo> previous(dvd_info_);
  if (previous.get() == info) previous.release();  // the same object: nothing changes hands
  dvd_info_ = info;
  return previous;
}
