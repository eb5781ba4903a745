// The DVD graph builder (CLSID_DvdGraphBuilder) and what it builds: a filter graph from the
// class table holding the DVD navigator, a filter that answers IDvdInfo2 and IDvdControl2 from
// the volume's IFO files, and a video window that records its owner and visibility. No stream
// is ever decoded or shown. The builder holds the graph and the graph its navigator; one
// thread at a time.
#pragma once

#include "platform/com/unknown.h"

namespace mp::dvd {

// The DVD navigator filter's class, as published.
inline constexpr GUID CLSID_DVDNavigator = MakeGuid("{9B8C4620-2C1A-11D0-8493-00A02438AD48}");

// Factory for the class table: a new graph builder, answering riid.
HRESULT CreateDvdGraphBuilder(REFIID riid, void** ppv);

}  // namespace mp::dvd
