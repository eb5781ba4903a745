// FFmpeg reads every file through one custom I/O context over a byte source (platform/io):
// local files, HTTP(S) and S3 objects and callers' readers alike. Internal to backends/ffmpeg;
// an AvSource belongs to the OpenedFile that reads it, one thread at a time.
#pragma once

extern "C" {
#include <libavformat/avio.h>
}

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "backends/ffmpeg/av_file.h"
#include "platform/io/byte_source.h"

namespace mp::ffmpeg {

// A 32-bit little-endian word that FFmpeg reads in place of the file's own (avi_index.h).
struct SourcePatch {
  uint64_t offset = 0;
  uint32_t value = 0;
};

struct AvSource {
  std::unique_ptr<io::ByteSource> bytes;
  int64_t pos = 0;
  bool failed = false;  // a read failed: what the demuxer made of the file is not to be trusted
  std::vector<SourcePatch> patches;  // the view that FFmpeg reads; empty: the file as it is
};

// Opens name's bytes; null with the reason and an errno-style number when it cannot be read.
std::unique_ptr<AvSource, AvSourceCloser> OpenAvSource(const std::string& name,
                                                       std::string* problem, int* number);

// A second reader of bytes that another AvSource owns, with a position of its own (a second
// demuxer over the same file); bytes must outlive it.
std::unique_ptr<AvSource, AvSourceCloser> BorrowAvSource(io::ByteSource& bytes);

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
