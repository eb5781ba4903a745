// The partitions of a long MXF file, read for what a probe reports. FFmpeg's demuxer reads the
// header, then walks back from the footer through every partition of the file by their
// PreviousPartition links (a read of its whole I/O buffer for each), gathers each partition's
// index table segment and builds tables over every edit unit of the file, so that its open
// costs what the file's length costs. Here FFmpeg reads a view in which the footer's
// PreviousPartition names one of the first body partitions: it reads the header, the first
// partitions and the footer, and nothing else changes. The plan walks the partitions itself
// first (one small read each) and cuts only a file whose every partition is plain: each one
// where the random index pack and the links say, no metadata outside the kept partitions,
// index segments of one table that follow each other, whose entries each stay inside their own
// segment and whose largest temporal offset (FFmpeg's first decoding time) a kept segment
// holds already, and first partitions that hold well more edit units and bytes than the probe
// reads. Every other file is opened as it is. Internal to backends/ffmpeg; one file, any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "backends/ffmpeg/av_source.h"
#include "platform/io/byte_source.h"

namespace mp::ffmpeg {

// Files up to this size are opened as they are: the rules that read small files through
// (file_rules.h, packet_census.h) may read every packet.
inline constexpr int64_t kMinMxfCutBytes = int64_t{32} << 20;

struct MxfCut {
  uint32_t partitions = 0;         // in the file
  uint32_t kept = 0;               // that FFmpeg reads through the view (the footer among them)
  std::vector<BytePatch> patches;  // the view; empty: no cut
};

// Whether OpenMediaFile may cut MXF files (default yes), and the size from which it does
// (default kMinMxfCutBytes): tests compare the two ways on small files.
void AllowMxfCut(bool allow, int64_t minBytes = kMinMxfCutBytes);
bool MxfCutAllowed();

// Plans the cut for a file whose first bytes make it an MXF file: true, with cut->patches set,
// where the file is large enough and plain as above. Reads the random index pack and the head
// of each partition; bounded in time and memory whatever the counts and sizes it declares.
bool PlanMxfCut(io::ByteSource& src, int64_t fileSize, MxfCut* cut);

}  // namespace mp::ffmpeg
