// Which demuxer reads a file, found as FFmpeg finds it (av_probe_input_buffer2 over an I/O
// context without a MIME type: the same demuxer, the same score, the same bytes looked at),
// at less cost: a demuxer whose probe cannot score as high as the best score found so far on
// the same bytes cannot change the answer, and is not asked. Internal to backends/ffmpeg.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdint>

#include "platform/io/byte_source.h"

namespace mp::ffmpeg {

// Finds the demuxer for the bytes at the start of src, which pb reads (from its start, where
// nothing has been read yet): the score (>0) and *format, or a negative AVERROR with *format
// null, as av_probe_input_buffer2(pb, format, filename, nullptr, 0, 0) answers. pb is left
// where it is; where that answer could differ (another FFmpeg, a MIME type, a read that
// failed), FFmpeg's own probe reads through pb instead. *bytesRead: how much of the file the
// probe looked at (-1 where FFmpeg's probe read it).
int ProbeFileFormat(AVIOContext* pb, io::ByteSource& src, const char* filename,
                    const AVInputFormat** format, int64_t* bytesRead = nullptr);

// The most that format's probe can score on pd; INT32_MAX where no bound is known.
int ProbeScoreBound(const AVInputFormat& format, const AVProbeData& pd);

// Whether this FFmpeg's probes are the ones that the bounds were read from.
bool ProbeBoundsApply();

}  // namespace mp::ffmpeg
