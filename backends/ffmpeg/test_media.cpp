#include "backends/ffmpeg/test_media.h"

#include <unistd.h>

#include <cstdlib>

#include "backends/ffmpeg/ffmpeg_backend.h"
#include "platform/com/com.h"
#include "tests/support/test_support.h"

namespace mp::ffmpeg::testing {

std::string MediaPath(const std::string& name) {
  return mp::testing::Media(name);
}

bool ReadsEverything() {
  return ::geteuid() == 0;
}

void BackendTest::SetUp() {
  ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
  RegisterFfmpegClasses();
}

void BackendTest::TearDown() {
  CoUninitialize();
}

}  // namespace mp::ffmpeg::testing
