// What FFmpeg's MPEG-2 video decoder sets on its context when it starts a stream's first
// picture, read from the headers before that picture without a decoder: the sequence header,
// its extension and display extension give the picture format, the profile and level, the
// colours, the chroma siting, the pixel aspect and the coded picture buffer's properties. Only
// for a stream whose first bytes are those headers in the order a decoder takes them, each
// valid; anything else is left to the decoder. Internal to backends/ffmpeg.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstddef>
#include <cstdint>

namespace mp::ffmpeg {

struct Mpeg2Start {
  int width = 0;
  int height = 0;
  AVPixelFormat format = AV_PIX_FMT_NONE;
  int profile = 0;
  int level = 0;
  bool colours = false;  // the display extension states the three below
  AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
  AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
  AVColorSpace space = AVCOL_SPC_UNSPECIFIED;
  AVChromaLocation chroma = AVCHROMA_LOC_UNSPECIFIED;
  AVRational sar{0, 1};
  int64_t maxBitRate = 0;  // 0 where the header states none
  int64_t bufferSize = 0;  // bits
};

// Reads es, the first bytes of an elementary MPEG video stream, up to its first picture header:
// true, with *out filled, where they start with a sequence header and its extension (MPEG-2)
// and hold before that picture only the headers that may come there (extensions, user data,
// a group of pictures), every value in its valid range.
bool ReadMpeg2Start(const uint8_t* es, size_t size, Mpeg2Start* out);

}  // namespace mp::ffmpeg
