// Reads the pixel aspect of an H.264 stream from the sequence parameter set in its codec
// configuration (the avcC record of MP4 and Matroska, or Annex B start codes), so that a probe
// needs no decoder for it; and the reorder delay that a parameter set states. Internal to
// backends/ffmpeg; pure function, any thread.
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

// The reorder delay that one sequence parameter set (nal: a NAL unit, header byte first)
// states in the bitstream restriction of its VUI: max_num_reorder_frames, -1 where the set has
// no restriction; false when the set cannot be read to the end of its VUI.
bool H264StatedReorder(const uint8_t* nal, size_t size, int* reorder);

}  // namespace mp::ffmpeg
