// FFmpeg reads every file through one custom I/O context over a byte source (platform/io):
// local files, HTTP(S) and S3 objects and callers' readers alike. Internal to backends/ffmpeg;
// an AvSource belongs to the OpenedFile that reads it, one thread at a time.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
}

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "backends/ffmpeg/av_file.h"
#include "platform/io/byte_source.h"

namespace mp::ffmpeg {

// Bytes that FFmpeg is shown in place of the file's own at an offset (mp4_index.h).
struct BytePatch {
  uint64_t offset = 0;
  std::vector<uint8_t> bytes;
};

struct AvSource {
  std::unique_ptr<io::ByteSource> bytes;
  int64_t pos = 0;
  bool failed = false;  // a read failed: what the demuxer made of the file is not to be trusted
  // What FFmpeg reads instead of the file's bytes where they overlap, sorted by offset and not
  // overlapping: the cut view of a long MP4. The kit's own reads of `bytes` see the file.
  std::vector<BytePatch> patches;
};

// Opens name's bytes; null with the reason and an errno-style number when it cannot be read.
std::unique_ptr<AvSource, AvSourceCloser> OpenAvSource(const std::string& name,
                                                       std::string* problem, int* number);

// A second reader of bytes that another AvSource owns, with a position of its own (a second
// demuxer over the same file); bytes must outlive it.
std::unique_ptr<AvSource, AvSourceCloser> BorrowAvSource(io::ByteSource& bytes);

// A second demuxer of ctx's format over the bytes that ctx reads (hint: the name FFmpeg was
// given), with a position of its own, so that ctx stays where it is: the same demuxer on the
// same bytes finds the same streams in the same order. Members go in reverse order.
struct SecondDemuxer {
  std::unique_ptr<AvSource, AvSourceCloser> cursor;
  std::unique_ptr<AVIOContext, IoContextCloser> io;
  std::unique_ptr<AVFormatContext, FormatContextCloser> ctx;
};
// False where the file cannot be opened again. With parse false, its packets come as the
// demuxer gives them, before FFmpeg's parsers.
bool OpenSecondDemuxer(const AVFormatContext& ctx, io::ByteSource& bytes, const std::string& hint,
                       bool parse, SecondDemuxer* out);

// An I/O context over the source, which must outlive it; null when out of memory. Free it with
// FreeSourceIo (IoContextCloser does).
AVIOContext* MakeSourceIo(AvSource& source);
void FreeSourceIo(AVIOContext* io);

// The name that FFmpeg is given for its extension hints: a local path as a file: URL, a
// remote object's path without its query.
std::string HintName(const std::string& name);

// Reads size bytes at offset into buf; false when fewer came (buf keeps those).
bool ReadAt(io::ByteSource& source, uint64_t offset, size_t size, std::vector<uint8_t>* buf);

}  // namespace mp::ffmpeg
