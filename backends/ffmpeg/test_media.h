// Test support for the FFmpeg back end: where the test media are ($MP_TEST_MEDIA, made by
// tests/media/make_media.sh) and a fixture that initialises the object system and registers
// the back end's classes on the test's thread.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "backends/ffmpeg/av_file.h"
#include "platform/io/byte_source.h"

namespace mp::ffmpeg::testing {

// The path of a test media file.
std::string MediaPath(const std::string& name);

// Whether the process can read files whatever their permissions (root).
bool ReadsEverything();

// Everything the kit takes from a file that OpenMediaFile opened with hr, as text: the file's
// and every stream's fields, the media types, the details, and the next `packets` packets with
// their positions, times and flags (read from f, which moves on). Two ways of opening a file
// that answer alike give the same text.
std::string DescribeOpened(OpenedFile& f, HRESULT hr, int packets = 300);

// Bytes in memory as a byte source: the odd files that a test makes from others.
class MemorySource : public io::ByteSource {
 public:
  explicit MemorySource(std::string bytes) : bytes_(std::move(bytes)) {}
  int64_t Size() override { return static_cast<int64_t>(bytes_.size()); }
  int64_t ReadAt(uint64_t offset, void* buf, size_t size) override;
  const io::SourceIdentity& Identity() override { return id_; }

 private:
  std::string bytes_;
  io::SourceIdentity id_;
};

class BackendTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

}  // namespace mp::ffmpeg::testing
