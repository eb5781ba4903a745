// How an FFmpeg stream becomes the framework's media type (AM_MEDIA_TYPE with its format block):
// one table of codecs and the rules around it, shared by the Media Detector and the filter
// graph's pins. Internal to backends/ffmpeg; pure functions, any thread.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <utility>

#include "backends/ffmpeg/av_file.h"
#include "platform/dshow/filter_base.h"
#include "platform/dshow/records.h"

namespace mp::ffmpeg {

// Fills mt (whose previous contents are not freed) with the media type of stream st of ctx.
// stored is what the container itself stores for the stream (may be empty). The format block
// is CoTaskMemAlloc memory that the caller owns. Answers S_OK or E_OUTOFMEMORY (mt then empty).
HRESULT BuildMediaType(const AVFormatContext& ctx, const AVStream& st, const StoredFormat& stored,
                       AM_MEDIA_TYPE* mt);

// Fills mt (whose previous contents are not freed) with the type that a decoder of the stream
// delivers: uncompressed frames (the pixel layout decodedFormat, an AVPixelFormat, where known),
// PCM or float samples (an AVSampleFormat), or text. fps gives the frame duration, 0 unknown.
// S_OK, E_OUTOFMEMORY, or E_INVALIDARG for a kind that decoders do not deliver.
HRESULT BuildDecodedMediaType(const AVCodecParameters& par, int decodedFormat, double fps,
                              AM_MEDIA_TYPE* mt);

}  // namespace mp::ffmpeg
