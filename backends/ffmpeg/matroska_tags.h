// How many tags a Matroska file holds, counted before FFmpeg reads them: FFmpeg files each tag
// in a dictionary that it searches whole for every tag it adds, so that 100,000 tags (4 MB)
// take it minutes inside its header reading, where no interrupt reaches it. Internal to
// backends/ffmpeg; any thread, one I/O context at a time.
#pragma once

extern "C" {
#include <libavformat/avio.h>
}

#include <cstdint>
#include <string>

namespace mp::ffmpeg {

// The most tags (SimpleTag elements, nested ones too) a Matroska or WebM file may hold to be
// read: far above what any muxer writes (a few per track, a few dozen per album track).
inline constexpr uint64_t kMaxMatroskaTags = 4096;

// Why the Matroska file that io reads cannot be read ("more than 4096 tags"), or empty. Reads
// the EBML structure before the first cluster and the tags that the seek heads point to; io
// is put back at the start.
std::string MatroskaTagsProblem(AVIOContext* io);

}  // namespace mp::ffmpeg
