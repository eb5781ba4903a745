// Write access to the component's fields for the readers of this unit (file probe, DVD
// reader, lists); applications read the published getters only. Not exported.
#pragma once

#include "videoinfom/videoinfom.h"

class TQXVideoInfoWriter {
 public:
  static TQXVideoStreamInfo& Video(TQXVideoInfo& c) { return c.video_; }
  static TObjectList<TQXAudioStreamInfo>& AudioStreams(TQXVideoInfo& c) {
    return *c.audio_streams_;
  }
  static TObjectList<TQXTextStreamInfo>& TextStreams(TQXVideoInfo& c) { return *c.text_streams_; }
  static std::string& FileFormat(TQXVideoInfo& c) { return c.file_format_; }
  static std::string& OtherMajorType(TQXVideoInfo& c) { return c.other_major_type_; }
  static std::string& OtherSubType(TQXVideoInfo& c) { return c.other_sub_type_; }
  static std::string& VideoMajorType(TQXVideoInfo& c) { return c.video_major_type_; }
  static std::string& VideoSubType(TQXVideoInfo& c) { return c.video_sub_type_; }
  static std::string& AudioMajorType(TQXVideoInfo& c) { return c.audio_major_type_; }
  static std::string& AudioSubType(TQXVideoInfo& c) { return c.audio_sub_type_; }
  static TQXFileDetails& Details(TQXVideoInfo& c) { return c.details_; }
};
