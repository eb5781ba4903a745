// Names for what FFmpeg recognised where the framework's tables have none: the container format
// that a demuxer read and the codec of a stream, in the words that media tools show users.
// Internal to backends/ffmpeg; pure functions over constant tables, any thread.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <string>
#include <string_view>

namespace mp::ffmpeg {

// The container format that `format` reads ("WebM", "MPEG-TS", "Wave", "FLAC", "Ogg"), for a
// file whose first bytes are `head` (Matroska and WebM share a demuxer and differ in the
// header's document type); FFmpeg's own description for a demuxer that the table lacks.
std::string ContainerFormatName(const AVInputFormat& format, std::string_view head);

// The name of a codec as FFmpeg describes it ("PCM signed 16-bit big-endian"); empty for none.
std::string CodecName(AVCodecID id);

}  // namespace mp::ffmpeg
