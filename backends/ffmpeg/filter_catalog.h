// The filters that the FFmpeg filter graph can place, as a catalogue for the system device
// enumerator: the file source, one decoder per FFmpeg decoder, the renderers. Each is made as
// the same filter object that the graph uses when it renders a file. Any thread; the catalogue
// is built once and never changes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dshow/dshow.h"

namespace mp::ffmpeg {

// Classes of the filters (GetClassID); the renderers can also be made through the class table.
inline constexpr GUID CLSID_FfmpegFileSource = MakeGuid("{6B1E2C3B-4F0D-4E8B-9A51-2C7D3E9F8A10}");
inline constexpr GUID CLSID_FfmpegDecoder = MakeGuid("{6B1E2C3C-4F0D-4E8B-9A51-2C7D3E9F8A10}");
inline constexpr GUID CLSID_FfmpegVideoRenderer =
    MakeGuid("{6B1E2C3D-4F0D-4E8B-9A51-2C7D3E9F8A10}");
inline constexpr GUID CLSID_FfmpegAudioRenderer =
    MakeGuid("{6B1E2C3E-4F0D-4E8B-9A51-2C7D3E9F8A10}");
inline constexpr GUID CLSID_FfmpegTextRenderer = MakeGuid("{6B1E2C3F-4F0D-4E8B-9A51-2C7D3E9F8A10}");

struct CatalogFilter {
  std::string name;  // the filter's name, as the graph would give it (UTF-8)
  CLSID clsid;       // the filter object's class
  std::string key;   // names the filter for CreateCatalogFilter
};

// The catalogue, in a fixed order: the source, the decoders in FFmpeg's order, the renderers.
const std::vector<CatalogFilter>& FilterCatalog();

// A new, unconnected filter for a catalogue key; MK_E_NOOBJECT for a key that names none,
// E_OUTOFMEMORY.
HRESULT CreateCatalogFilter(std::string_view key, IBaseFilter** out);

// The four-character code that AVI stores for a video codec (the first of FFmpeg's RIFF table
// for that codec id), lowest byte first; 0 when AVI has none.
uint32_t AviVideoTag(int codecId);

}  // namespace mp::ffmpeg
