#include "backends/ffmpeg/test_media.h"

#include <unistd.h>

#include <cstdlib>

#include "backends/ffmpeg/ffmpeg_backend.h"
#include "platform/com/com.h"

namespace mp::ffmpeg::testing {

std::string MediaPath(const std::string& name) {
  const char* dir = std::getenv("MP_TEST_MEDIA");
  return std::string(dir ? dir : "tests/media") + "/" + name;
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
