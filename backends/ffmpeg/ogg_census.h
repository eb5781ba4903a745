// The packets of an Ogg file's Theora streams, counted from its pages without a demuxer: the
// census of a Theora stream needs only how many packets it holds and their bytes, and FFmpeg's
// demuxer copies every packet of every stream to count them (the reading through costs more
// than the whole probe otherwise). The walk counts what FFmpeg's demuxer with its parsers hands
// on, and answers only where it is sure of that: pages back to back from the first byte with
// good checksums, streams that all begin before the first data page, Theora and Vorbis only,
// each with its three headers before the first data packet of the file. Everything else
// (garbage between pages, a bad checksum, a chained file, other codecs, odd headers) is left
// to the demuxer. Internal to backends/ffmpeg; one file, any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/io/byte_source.h"

namespace mp::ffmpeg {

// One logical stream, numbered in the order of its first page (as FFmpeg numbers them).
struct OggStreamCount {
  bool theora = false;  // else Vorbis
  int64_t packets = 0;  // Theora: the data packets FFmpeg hands on
  int64_t bytes = 0;
};

// Walks src's pages from the first byte to the last; false where the walk cannot be sure to
// count what FFmpeg's demuxer counts (see above), or on a read error.
bool CountOggPackets(io::ByteSource& src, std::vector<OggStreamCount>& streams);

}  // namespace mp::ffmpeg
