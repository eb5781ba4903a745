// What this machine's FFmpeg can decode of a DVD's streams, as the navigator reports it in
// DVD_DECODER_CAPS. Asks libavcodec once per call; any thread.
#pragma once

#include "platform/dshow/dvd.h"

namespace mp::ffmpeg {

// Fills every field but dwSize: the DVD_AUDIO_CAPS bits of the audio decoders present, and a
// forward rate of 1 for each stream kind (video, audio, subpicture) that has a decoder.
void FillDvdDecoderCaps(DVD_DECODER_CAPS* caps);

}  // namespace mp::ffmpeg
