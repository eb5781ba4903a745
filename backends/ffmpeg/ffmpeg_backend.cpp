/*
 * Ties each class identifier to a factory that makes a new object on request: plain functions for
 * the detector and the graph, one closure per kind for the renderers, which share a single filter
 * class.
 */
#include "backends/ffmpeg/ffmpeg_backend.h"

#include "backends/ffmpeg/filter_graph.h"
#include "backends/ffmpeg/graph_objects.h"
#include "backends/ffmpeg/media_det.h"
#include "platform/dshow/dshow.h"

namespace mp {

void RegisterFfmpegClasses() {
  CoRegisterClass(CLSID_MediaDet, ffmpeg::CreateMediaDet);
  CoRegisterClass(CLSID_FilterGraph, ffmpeg::CreateFilterGraph);
  // The renderers stand alone; sources and decoders are made for a file by the graph.
  using ffmpeg::RendererKind;
  for (const auto& entry : {std::pair{ffmpeg::CLSID_FfmpegVideoRenderer, RendererKind::kVideo},
                            std::pair{ffmpeg::CLSID_FfmpegAudioRenderer, RendererKind::kAudio},
                            std::pair{ffmpeg::CLSID_FfmpegTextRenderer, RendererKind::kText}}) {
    // The closure keeps its own copy of the kind, since it can be called after the loop and its
    // list are gone.
    RendererKind kind = entry.second;
    CoRegisterClass(entry.first, [kind](REFIID riid, void** ppv) {
      // On success the caller owns the reference that QueryInterface adds; an unsupported riid
      // returns its error unchanged.
      return MakeCom<ffmpeg::RendererFilter>(kind)->QueryInterface(riid, ppv);
    });
  }
}

}  // namespace mp
