// Which demuxer reads a file, found as FFmpeg finds it (av_probe_input_buffer2 over an I/O
// context without a MIME type: the same demuxer, the same score, the same bytes looked at),
// at less cost: a demuxer whose probe cannot score as high as the best score found so far on
// the same bytes cannot change the answer, and is not asked. Internal to backends/ffmpeg.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdint>

namespace mp::ffmpeg {

// Finds the demuxer for the bytes at the start of pb (where nothing has been read yet): the
// score (>0) and *format, or a negative AVERROR with *format null, as
// av_probe_input_buffer2(pb, format, filename, nullptr, 0, 0) answers, and leaves pb at the
// start with what it read ahead in its buffer, as that does. Where the answer could differ
// (another FFmpeg, a MIME type, a context that cannot seek), FFmpeg's own probe answers.
// *bytesRead: how much of the file the probe looked at (-1 where FFmpeg's probe did).
int ProbeFileFormat(AVIOContext* pb, const char* filename, const AVInputFormat** format,
                    int64_t* bytesRead = nullptr);

// The most that format's probe can score on pd; INT32_MAX where no bound is known.
int ProbeScoreBound(const AVInputFormat& format, const AVProbeData& pd);

// Whether this FFmpeg's probes are the ones that the bounds were read from.
bool ProbeBoundsApply();

}  // namespace mp::ffmpeg
