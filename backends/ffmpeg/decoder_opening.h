// Whether a stream's decoder would open, and with which output format, told from the stream's
// parameters alone for the decoders whose opening they settle. The play check stands a
// decoder in the graph for every stream; opening one allocates and zeroes its whole context
// and builds its tables (AAC: its transforms and windows, 40% of a small file's probe), only to
// learn what the parameters already say. For the decoders below the answer is the one
// avcodec_open2 gives (decoder_opening_test.cpp holds both to it); any other decoder, or any
// stream outside what a rule covers, is opened as before.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace mp::ffmpeg {

// What opening the decoder gives: the decoded format (a pixel or sample format, as the
// context's after avcodec_open2) and the frame rate it declares (0 when none).
struct DecoderOpening {
  int format = -1;
  double fps = 0;
};

// What an opened decoder's context CC gives for a stream of PARAMS.
DecoderOpening OpenedDecoder(const AVCodecContext& cc, const AVCodecParameters& params);

// True, with *out filled, when CODEC (the decoder that avcodec_find_decoder gives) opens on a
// context that holds PARAMS, and gives *out, without a doubt; false when only opening it tells.
bool OpeningSettledByParameters(const AVCodec& codec, const AVCodecParameters& params,
                                DecoderOpening* out);

// What opening a decoder gave, kept for the next stream of the same parameters: avcodec_open2
// answers alike for the same decoder on the same parameters (the same bytes, extradata
// included), and the streams of a batch mostly come from one encoder with one set-up (a Vorbis
// stream's codebooks, which take its decoder half a millisecond to build). Thread-safe; holds
// a bounded number of openings. Without a use for the opened decoder, the play check asks here
// first.
struct RememberedOpening {
  int error = 0;  // what avcodec_open2 returned: negative when it failed
  DecoderOpening opening;
};
// True, with *out filled, when CODEC was opened on PARAMS before in this process.
bool RecallOpening(const AVCodec& codec, const AVCodecParameters& params, RememberedOpening* out);
// Keeps what opening CODEC on PARAMS gave. A failure for want of memory is not kept.
void RememberOpening(const AVCodec& codec, const AVCodecParameters& params,
                     const RememberedOpening& what);

}  // namespace mp::ffmpeg
