// Facts about a file's streams that only its packets tell, for the files whose headers leave
// them out: a Matroska track's own length (its statistics tag), the bytes of each stream of a
// Matroska file without statistics tags, the frames of a Theora stream that skips frames, and
// the frames of an MPEG program stream without usable timestamps. Internal to backends/ffmpeg;
// works on the caller's file, on the caller's thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/io/byte_source.h"

struct AVFormatContext;

namespace mp::ffmpeg {

// Files up to this size are read through for it: a few milliseconds from the page cache.
inline constexpr int64_t kMaxCensusBytes = int64_t{32} << 20;

// Mends ctx's streams from the count of their packets where the headers leave a length, a
// frame count or a bit rate unknown or wrong (see packet_census.cpp). The packets are read
// from src (the bytes that ctx reads; hint is the name FFmpeg was given) by a second demuxer, or
// an Ogg file's from its pages where that counts alike (ogg_census.h): ctx stays where it is.
// Reads nothing from a file that needs none of it or is larger than kMaxCensusBytes. Call it
// before the bit rates are settled from lengths.
void TakePacketCensus(AVFormatContext& ctx, io::ByteSource& src, const std::string& hint,
                      int64_t fileSize);

}  // namespace mp::ffmpeg
