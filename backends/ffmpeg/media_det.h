// The Media Detector (CLSID_MediaDet) over libavformat: put_Filename opens a file, learns the
// media type, length and frame rate of every stream and closes the file again, so a detector
// holds no FFmpeg handle between calls. One caller at a time; calls are serialised by a lock.
#pragma once

#include "platform/com/unknown.h"

namespace mp::ffmpeg {

// Factory for the class table: a new Media Detector, answering riid.
HRESULT CreateMediaDet(REFIID riid, void** ppv);

}  // namespace mp::ffmpeg
