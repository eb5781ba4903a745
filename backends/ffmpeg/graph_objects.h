// The objects of the FFmpeg filter graph: pins, filters (the file source, one decoder per
// stream, the video, audio and text renderers) and the enumerators over filters, pins and media
// types. A pin lives inside its filter and counts its references on it, so holding a pin keeps
// its filter alive. A connection holds the pin at its other end; the graph breaks connections
// when a filter leaves it. Reference counts are atomic; everything else is used by one thread at
// a time, the thread that builds the graph.
#pragma once

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "backends/ffmpeg/av_file.h"
#include "backends/ffmpeg/filter_catalog.h"
#include "backends/ffmpeg/media_type_map.h"
#include "platform/com/guarded.h"
#include "platform/dshow/dshow.h"
#include "platform/dshow/filter_base.h"

namespace mp::ffmpeg {

struct CodecParametersFreer {
  void operator()(AVCodecParameters* p) const { avcodec_parameters_free(&p); }
};
using CodecParametersPtr = std::unique_ptr<AVCodecParameters, CodecParametersFreer>;

// The file source: one output pin per media stream of the file, each offering the stream's media
// type and keeping the stream's codec parameters for the decoder behind it.
class SourceFilter final : public FilterBase {
 public:
  // Builds the pins from an opened file, read from path. S_OK or E_OUTOFMEMORY.
  HRESULT Init(const OpenedFile& file, std::u16string path);
  // The file that the filter reads.
  const std::u16string& Path() const { return path_; }
  // The codec parameters of the stream behind one of this filter's pins, or null.
  const AVCodecParameters* StreamParameters(const Pin* pin) const;

  SourceFilter();

 private:
  std::vector<CodecParametersPtr> params_;  // by pin index
  std::u16string path_;
};

// A decoder for one stream: its input takes the stream's media type, its output offers the
// decoded type (uncompressed frames, PCM samples or text). Holds the opened codec.
class DecoderFilter final : public FilterBase {
 public:
  // Finds and opens the decoder for the stream with its parameters. VFW_E_UNSUPPORTED_STREAM
  // when FFmpeg has no decoder or it does not open, E_OUTOFMEMORY.
  static HRESULT Create(const AVCodecParameters& params, const AM_MEDIA_TYPE& streamType,
                        ComPtr<DecoderFilter>* out);
  Pin* Input() const { return Pins()[0].get(); }
  Pin* Output() const { return Pins()[1].get(); }

  explicit DecoderFilter(std::u16string name);

 private:
  CodecContextPtr codec_;
};

// Renderers end a stream: one input pin that takes decoded media of their kind.
enum class RendererKind { kVideo, kAudio, kText };
class RendererFilter final : public FilterBase {
 public:
  explicit RendererFilter(RendererKind kind);
  Pin* Input() const { return Pins()[0].get(); }
};
// The renderer for a major type, or null when none renders it.
ComPtr<RendererFilter> MakeRendererFor(const GUID& majortype);

}  // namespace mp::ffmpeg
