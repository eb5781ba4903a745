// The bytes of each stream of a Matroska file, summed from its blocks without a demuxer: where
// the census needs only the bytes (packet_census.cpp), FFmpeg's demuxer reads and copies every
// block to count them, and the walk reads only the blocks' headers. It counts what FFmpeg's
// demuxer hands on before its parsers, and answers only where it is sure of that: a segment of
// known size that ends with the file, elements of known size each inside its parent, tracks of
// the kinds that FFmpeg keeps one for one as streams (no content encodings), blocks without
// lacing, no empty frame, and no codec whose frames FFmpeg rewrites (WavPack, ProRes, the
// RealAudio codecs). Everything else is left to the demuxer. Internal to backends/ffmpeg; one
// file, any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/io/byte_source.h"

struct AVFormatContext;

namespace mp::ffmpeg {

struct BlockCount {
  int64_t packets = 0;
  int64_t bytes = 0;
};

// The packets and bytes of each of ctx's streams (ctx: FFmpeg's Matroska demuxer on src),
// numbered as ctx numbers them; false where the walk cannot be sure to count what the demuxer
// counts, on a read error, or past maxPackets blocks.
bool CountMatroskaBlocks(const AVFormatContext& ctx, io::ByteSource& src, int64_t maxPackets,
                         std::vector<BlockCount>& counts);

}  // namespace mp::ffmpeg
