// How an FFmpeg stream becomes the framework's media type (AM_MEDIA_TYPE with its format block):
// one table of codecs and the rules around it, shared by the Media Detector and the filter
// graph's pins. Internal to backends/ffmpeg; pure functions, any thread.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <utility>

#include "backends/ffmpeg/av_file.h"
#include "platform/dshow/records.h"

namespace mp::ffmpeg {

// Owns one media type record's format block and object reference.
class OwnedMediaType {
 public:
  OwnedMediaType() = default;
  OwnedMediaType(OwnedMediaType&& o) noexcept : mt_(std::exchange(o.mt_, AM_MEDIA_TYPE{})) {}
  OwnedMediaType& operator=(OwnedMediaType&& o) noexcept {
    if (this != &o) {
      FreeMediaType(mt_);
      mt_ = std::exchange(o.mt_, AM_MEDIA_TYPE{});
    }
    return *this;
  }
  OwnedMediaType(const OwnedMediaType&) = delete;
  OwnedMediaType& operator=(const OwnedMediaType&) = delete;
  ~OwnedMediaType() { FreeMediaType(mt_); }

  AM_MEDIA_TYPE* get() { return &mt_; }
  const AM_MEDIA_TYPE* get() const { return &mt_; }
  const AM_MEDIA_TYPE& operator*() const { return mt_; }
  const AM_MEDIA_TYPE* operator->() const { return &mt_; }

 private:
  AM_MEDIA_TYPE mt_{};
};

// Hands a copy to an enumerator's caller, in task-allocator memory that the caller frees
// (DeleteMediaType); false when out of memory.
bool CopyOut(const OwnedMediaType& in, AM_MEDIA_TYPE** out);

// The subtype made from a four-character code or a wave format tag:
// {code-0000-0010-8000-00AA00389B71}.
GUID SubtypeFromCode(uint32_t code);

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
