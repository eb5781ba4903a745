// probe_file: the codec, frame size and audio streams of one media file, through the
// TQXVideoInfo component of libmediaprobe.
#include <cstdio>

#include "platform/com/com.h"
#include "videoinfom/videoinfom.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: probe_file FILE\n");
    return 2;
  }
  // The component runs on a thread whose object system is initialised by the application.
  CoInitialize(nullptr);
  int status = 0;
  {
    TQXVideoInfo info(nullptr);
    info.SetFileName(argv[1]);
    info.ReadInfo();
    // The probe reports a file it cannot read in VideoMajorType.
    if (info.VideoMajorType() == "FILE NOT FOUND" || info.VideoMajorType() == "ERROR") {
      std::fprintf(stderr, "probe_file: %s: %s\n", argv[1], info.VideoMajorType().c_str());
      status = 1;
    } else {
      TQXVideoStreamInfo video = info.Video();
      std::printf("Container: %s\n", info.FileFormat().c_str());
      std::printf("Video codec: %s (%s)\n", video.Codec.c_str(), video.FOURCC.c_str());
      std::printf("Size: %dx%d\n", video.Width, video.Height);
      for (int i = 0; i < info.AudioStreamsCount(); ++i) {
        const TQXAudioStreamInfo* audio = info.AudioStream(static_cast<uint32_t>(i));
        std::printf("Audio #%d: %s, %s Hz, %s channels\n", i + 1, audio->Codec.c_str(),
                    audio->SampleRate.c_str(), audio->Channels.c_str());
      }
    }
  }
  CoUninitialize();
  return status;
}
