// Reads the pixel aspect of an H.264 stream from the sequence parameter set in its codec
// configuration (the avcC record of MP4 and Matroska, or Annex B start codes), so that a probe
// needs no decoder for it. Internal to backends/ffmpeg; pure function, any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mp::ffmpeg {

struct PixelAspect {
  int num = 0;  // 0: the stream does not say (shown as square)
  int den = 1;
};

// The pixel aspect of the first sequence parameter set in the configuration; false when there is
// none or it cannot be read to its VUI.
bool H264PixelAspect(const uint8_t* config, size_t size, PixelAspect* out);

}  // namespace mp::ffmpeg
