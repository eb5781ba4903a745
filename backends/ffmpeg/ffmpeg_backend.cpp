#include "backends/ffmpeg/ffmpeg_backend.h"

#include "backends/ffmpeg/media_det.h"
#include "platform/dshow/dshow.h"

namespace mp {

void RegisterFfmpegClasses() {
  CoRegisterClass(CLSID_MediaDet, ffmpeg::CreateMediaDet);
}

}  // namespace mp
