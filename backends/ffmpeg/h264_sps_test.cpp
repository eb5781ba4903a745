// The H.264 pixel aspect reader on the sequence parameter set of a real encode (the anamorphic
// test clip, pixels of 16:11), in both forms that configurations come in, and on cut input.

#include "backends/ffmpeg/h264_sps.h"

#include <gtest/gtest.h>

#include <vector>

#include "backends/ffmpeg/av_file.h"
#include "backends/ffmpeg/test_media.h"

namespace mp::ffmpeg::testing {
namespace {

// The avcC record of the clip, as its MP4 file stores it.
std::vector<uint8_t> ClipConfig(const std::string& name) {
  OpenedFile file;
  EXPECT_EQ(OpenMediaFile(MediaPath(name), &file), S_OK);
  const AVCodecParameters& par = *file.ctx->streams[0]->codecpar;
  return {par.extradata, par.extradata + par.extradata_size};
}

TEST(H264PixelAspect, ReadsTheAspectFromAvcCAndAnnexB) {
  std::vector<uint8_t> avcc = ClipConfig("anamorphic_h264.mp4");
  ASSERT_GT(avcc.size(), 8u);
  PixelAspect aspect;
  ASSERT_TRUE(H264PixelAspect(avcc.data(), avcc.size(), &aspect));
  EXPECT_EQ(aspect.num, 16);
  EXPECT_EQ(aspect.den, 11);

  // The same parameter set behind a start code.
  size_t spsLen = size_t(avcc[6]) << 8 | avcc[7];
  ASSERT_LE(8 + spsLen, avcc.size());
  std::vector<uint8_t> annexB = {0, 0, 0, 1};
  annexB.insert(annexB.end(), avcc.begin() + 8, avcc.begin() + 8 + static_cast<long>(spsLen));
  aspect = {};
  ASSERT_TRUE(H264PixelAspect(annexB.data(), annexB.size(), &aspect));
  EXPECT_EQ(aspect.num, 16);
  EXPECT_EQ(aspect.den, 11);

  // Square pixels: the plain clip says 1:1 or nothing.
  std::vector<uint8_t> square = ClipConfig("mp4_h264_aac.mp4");
  aspect = {};
  ASSERT_TRUE(H264PixelAspect(square.data(), square.size(), &aspect));
  EXPECT_TRUE(aspect.num == 0 || aspect.num == aspect.den) << aspect.num << ":" << aspect.den;
}

TEST(H264PixelAspect, CutOrForeignBytesAreRefusedSafely) {
  std::vector<uint8_t> avcc = ClipConfig("anamorphic_h264.mp4");
  PixelAspect aspect;
  for (size_t n = 0; n < avcc.size(); ++n) {
    std::vector<uint8_t> cut(avcc.begin(), avcc.begin() + static_cast<long>(n));
    H264PixelAspect(cut.data(), cut.size(), &aspect);  // must neither crash nor read past
  }
  const uint8_t noise[] = {1, 2, 3, 0xE1, 0xFF, 0xFF, 0x67, 0xFF, 0xFF, 0xFF};
  EXPECT_FALSE(H264PixelAspect(noise, sizeof noise, &aspect));
  EXPECT_FALSE(H264PixelAspect(nullptr, 0, &aspect));
}

}  // namespace
}  // namespace mp::ffmpeg::testing
