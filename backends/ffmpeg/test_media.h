// Test support for the FFmpeg back end: where the test media are ($MP_TEST_MEDIA, made by
// tests/media/make_media.sh) and a fixture that initialises the object system and registers
// the back end's classes on the test's thread.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace mp::ffmpeg::testing {

// The path of a test media file.
std::string MediaPath(const std::string& name);

// Whether the process can read files whatever their permissions (root).
bool ReadsEverything();

class BackendTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

}  // namespace mp::ffmpeg::testing
