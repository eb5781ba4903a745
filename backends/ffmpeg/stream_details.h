// Reads the details record (platform/dshow/file_details.h) of an opened file from what the demuxer
// holds, its streams' side data and, within a bounded read, the first packets of each video
// stream (parsed, and decoded where the picture format or HDR metadata needs it). Internal to
// backends/ffmpeg; works on the caller's file, on the caller's thread.
#pragma once

#include <cstdint>

struct AVFormatContext;
struct TQXFileDetails;

namespace mp::ffmpeg {

// The bounds of the first-packet read: packets taken from the demuxer and bytes that it may
// read from the file for them (packets that the stream analysis already buffered cost nothing).
inline constexpr int kDetailPackets = 64;
inline constexpr int64_t kDetailBytes = int64_t{1} << 20;

// Fills out from ctx. Reads packets from ctx (it is left at an unspecified position), so call
// it after everything else that reads the file. Raises only std::bad_alloc.
void ReadFileDetails(AVFormatContext& ctx, TQXFileDetails* out);

}  // namespace mp::ffmpeg
