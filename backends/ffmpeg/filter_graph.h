// The filter graph (CLSID_FilterGraph) over the FFmpeg filters: IGraphBuilder with RenderFile,
// IFilterGraph, IMediaControl, whose state changes reach every filter (nothing is played), and
// IPersistStream, which saves and loads the graph's filters and connections. The graph holds its
// filters; filters know the graph without holding it. One thread at a time.
#pragma once

#include "platform/com/unknown.h"

namespace mp::ffmpeg {

// Factory for the class table: a new, empty filter graph, answering riid.
HRESULT CreateFilterGraph(REFIID riid, void** ppv);

}  // namespace mp::ffmpeg
