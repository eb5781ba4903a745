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

// Writes a sequence parameter set bit by bit, so that each field can take any value.
class SpsWriter {
 public:
  SpsWriter& Bits(uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) bits_.push_back((v >> i) & 1);
    return *this;
  }
  SpsWriter& Ue(uint64_t v) {
    uint64_t code = v + 1;
    int n = 0;
    while ((code >> n) > 1) ++n;
    return Bits(0, n).Bits(code, n + 1);
  }
  SpsWriter& Se(int64_t v) { return Ue(v > 0 ? uint64_t(2 * v - 1) : uint64_t(-2 * v)); }
  // The NAL unit: header byte, payload, stop bit; a 00 00 0x run gets its emulation byte.
  std::vector<uint8_t> Nal() const {
    std::vector<bool> b = bits_;
    b.push_back(true);
    while (b.size() % 8) b.push_back(false);
    std::vector<uint8_t> out = {0, 0, 0, 1, 0x67};  // behind a start code
    int zeros = 0;
    for (size_t i = 0; i < b.size(); i += 8) {
      uint8_t byte = 0;
      for (size_t k = 0; k < 8; ++k) byte = uint8_t(byte << 1 | b[i + k]);
      if (zeros >= 2 && byte <= 3) {
        out.push_back(3);
        zeros = 0;
      }
      zeros = byte == 0 ? zeros + 1 : 0;
      out.push_back(byte);
    }
    return out;
  }

 private:
  std::vector<bool> bits_;
};

// The fields of a High profile parameter set that the cases below vary.
struct SpsFields {
  uint64_t chroma = 1, lumaDepth = 0;
  bool scaling = false;
  int64_t deltaScale = 0;
  uint64_t log2FrameNum = 0, pocType = 0, pocCycle = 0, refFrames = 4;
  uint64_t widthMbs = 19, heightMbs = 17;  // minus one, as stored: 320 x 288
  uint64_t cropRight = 0;
  uint64_t aspectIdc = 4;  // 16:11
};

std::vector<uint8_t> MakeSps(const SpsFields& f) {
  SpsWriter w;
  w.Bits(100, 8).Bits(0, 8).Bits(30, 8).Ue(0);  // High profile, level 3, set 0
  w.Ue(f.chroma).Ue(f.lumaDepth).Ue(0).Bits(0, 1).Bits(f.scaling, 1);
  if (f.scaling) {
    w.Bits(1, 1).Se(f.deltaScale);  // the first list, with one delta
    for (int j = 1; j < 16; ++j) w.Se(0);
    for (int i = 1; i < 8; ++i) w.Bits(0, 1);
  }
  w.Ue(f.log2FrameNum).Ue(f.pocType);
  if (f.pocType == 0) w.Ue(2);
  if (f.pocType == 1) {
    w.Bits(0, 1).Se(0).Se(0).Ue(f.pocCycle);
    for (uint64_t i = 0; i < f.pocCycle && i < 300; ++i) w.Se(1);
  }
  w.Ue(f.refFrames).Bits(0, 1).Ue(f.widthMbs).Ue(f.heightMbs).Bits(1, 1).Bits(1, 1);
  w.Bits(f.cropRight != 0, 1);
  if (f.cropRight) w.Ue(0).Ue(f.cropRight).Ue(0).Ue(0);
  w.Bits(1, 1).Bits(1, 1).Bits(f.aspectIdc, 8);
  w.Bits(0, 8);  // the rest of the VUI, which the reader does not need
  return w.Nal();
}

// The sequence parameter set of a made transport stream's H.264 stream, as one NAL unit from
// its header byte (the search puts the stream's parameter sets behind start codes).
std::vector<uint8_t> StreamSps(const std::string& name) {
  std::vector<uint8_t> config = ClipConfig(name);
  for (size_t i = 0; i + 3 < config.size(); ++i)
    if (config[i] == 0 && config[i + 1] == 0 && config[i + 2] == 1 && (config[i + 3] & 0x1F) == 7) {
      size_t end = i + 3;
      while (end + 2 < config.size() &&
             !(config[end] == 0 && config[end + 1] == 0 && config[end + 2] <= 1))
        ++end;
      if (end + 2 >= config.size()) end = config.size();
      return {config.begin() + static_cast<long>(i + 3), config.begin() + static_cast<long>(end)};
    }
  return {};
}

// The reorder delay that x264 states for the B-frames it was given (a pyramid of three holds
// two frames back), read through the VUI's timing and restriction; a set cut anywhere is
// refused, never read past.
TEST(H264StatedReorder, ReadsTheBitstreamRestriction) {
  const struct {
    const char* file;
    int reorder;
  } cases[] = {{"search/b_pyramid.ts", 2}, {"search/one_b.ts", 1}, {"search/no_b.ts", 0}};
  for (const auto& c : cases) {
    std::vector<uint8_t> sps = StreamSps(c.file);
    ASSERT_FALSE(sps.empty()) << c.file;
    int reorder = -2;
    EXPECT_TRUE(H264StatedReorder(sps.data(), sps.size(), &reorder)) << c.file;
    EXPECT_EQ(reorder, c.reorder) << c.file;
    for (size_t n = 0; n + 1 < sps.size(); ++n)
      H264StatedReorder(sps.data(), n, &reorder);  // must neither crash nor read past
    EXPECT_FALSE(H264StatedReorder(sps.data(), sps.size() / 2, &reorder)) << c.file;
  }
  int reorder = 0;
  EXPECT_FALSE(H264StatedReorder(nullptr, 0, &reorder));
}

// A parameter set with any value outside the standard's limits is ignored as a whole, before
// the value reaches any arithmetic (a delta_scale of 2^31 - 1 once overflowed a signed sum).
TEST(H264PixelAspect, ValuesOutsideTheStandardsLimitsRefuseTheSet) {
  PixelAspect aspect;
  std::vector<uint8_t> good = MakeSps({});
  ASSERT_TRUE(H264PixelAspect(good.data(), good.size(), &aspect)) << "the writer itself";
  EXPECT_EQ(aspect.num, 16);
  SpsFields scaled;
  scaled.scaling = true;
  scaled.deltaScale = -128;
  std::vector<uint8_t> edge = MakeSps(scaled);
  EXPECT_TRUE(H264PixelAspect(edge.data(), edge.size(), &aspect)) << "limits are inclusive";

  struct Case {
    const char* what;
    SpsFields f;
  };
  auto with = [](auto set) {
    SpsFields f;
    set(f);
    return f;
  };
  const Case cases[] = {
      {"delta_scale 2^31-1",
       with([](SpsFields& f) { f.scaling = true, f.deltaScale = 2147483647; })},
      {"delta_scale -2^31+1",
       with([](SpsFields& f) { f.scaling = true, f.deltaScale = -2147483647; })},
      {"delta_scale 128", with([](SpsFields& f) { f.scaling = true, f.deltaScale = 128; })},
      {"chroma_format_idc 4", with([](SpsFields& f) { f.chroma = 4; })},
      {"bit_depth_luma_minus8 7", with([](SpsFields& f) { f.lumaDepth = 7; })},
      {"log2_max_frame_num_minus4 13", with([](SpsFields& f) { f.log2FrameNum = 13; })},
      {"pic_order_cnt_type 3", with([](SpsFields& f) { f.pocType = 3; })},
      {"256 reference frames in the cycle",
       with([](SpsFields& f) { f.pocType = 1, f.pocCycle = 256; })},
      {"max_num_ref_frames 17", with([](SpsFields& f) { f.refFrames = 17; })},
      {"width of 2^32 - 1 macroblocks", with([](SpsFields& f) { f.widthMbs = 4294967294u; })},
      {"height of 1056 macroblocks", with([](SpsFields& f) { f.heightMbs = 1055; })},
      {"cropping past the frame", with([](SpsFields& f) { f.cropRight = 160; })},
      {"reserved aspect_ratio_idc", with([](SpsFields& f) { f.aspectIdc = 17; })},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> sps = MakeSps(c.f);
    aspect = {7, 7};
    EXPECT_FALSE(H264PixelAspect(sps.data(), sps.size(), &aspect)) << c.what;
    EXPECT_EQ(aspect.num, 7) << c.what << ": nothing written";
  }
}

}  // namespace
}  // namespace mp::ffmpeg::testing
