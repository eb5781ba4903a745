// The decoders that the play check does not open, held to what opening them gives: on every
// stream of the made test media and of the real-file corpus, on every two-byte AAC
// configuration, and on H.264 parameter sets that do not decode; the openings it keeps, held
// to what opening gives.

#include "backends/ffmpeg/decoder_opening.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "backends/ffmpeg/av_file.h"
#include "backends/ffmpeg/graph_objects.h"
#include "backends/ffmpeg/test_media.h"
#include "tests/support/test_support.h"

namespace mp::ffmpeg::testing {
namespace {

namespace fs = std::filesystem;

// The real opening of CODEC on PARAMS, as the play check opens it: what avcodec_open2 returns.
int OpenError(const AVCodec& codec, const AVCodecParameters& params, DecoderOpening* out) {
  CodecContextPtr cc(avcodec_alloc_context3(&codec));
  if (!cc || avcodec_parameters_to_context(cc.get(), &params) < 0) return AVERROR(ENOMEM);
  cc->thread_count = 1;
  int err = avcodec_open2(cc.get(), &codec, nullptr);
  if (err >= 0) *out = OpenedDecoder(*cc, params);
  return err;
}

// The same: false when avcodec_open2 fails.
bool Open(const AVCodec& codec, const AVCodecParameters& params, DecoderOpening* out) {
  return OpenError(codec, params, out) >= 0;
}

// Where the rule settles PARAMS, opening gives the same; returns whether it settled.
bool SettledAsOpened(const AVCodecParameters& params, const std::string& what) {
  const AVCodec* codec = avcodec_find_decoder(params.codec_id);
  if (!codec) return false;
  DecoderOpening settled, opened;
  if (!OpeningSettledByParameters(*codec, params, &settled)) return false;
  EXPECT_TRUE(Open(*codec, params, &opened)) << what << ": settled, but does not open";
  EXPECT_EQ(settled.format, opened.format) << what;
  EXPECT_EQ(settled.fps, opened.fps) << what;
  return true;
}

// The real-file corpus (tests/media/real_corpus.sh), found as every test finds it.
fs::path RealCorpus() {
  return mp::testing::RealCorpus();
}

class DecoderOpeningTest : public BackendTest {};

TEST_F(DecoderOpeningTest, EveryStreamOfTheMediaAndTheRealFiles) {
  std::vector<fs::path> folders = {fs::path(MediaPath(""))};
  if (fs::is_directory(RealCorpus())) folders.push_back(RealCorpus());
  int settled = 0;
  for (const fs::path& folder : folders) {
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
      if (!e.is_regular_file() || e.path().filename().string().front() == '.') continue;
      OpenedFile file;
      if (OpenMediaFile(e.path().string(), &file) != S_OK) continue;
      for (unsigned i = 0; i < file.ctx->nb_streams; ++i) {
        const AVCodecParameters& p = *file.ctx->streams[i]->codecpar;
        settled += SettledAsOpened(p, e.path().string() + " stream " + std::to_string(i));
      }
    }
  }
  EXPECT_GT(settled, 0) << "no stream of the media fell under a rule";
}

// A kept opening is what opening gives, a failure included, for every stream of the media and
// of the real files and for a Vorbis stream whose headers are noise, also where it is taken
// for a stream of another bit rate; a stream whose extradata differs in one byte is not taken
// for one kept.
TEST_F(DecoderOpeningTest, KeptOpeningsAreWhatOpeningGives) {
  std::vector<fs::path> folders = {fs::path(MediaPath(""))};
  if (fs::is_directory(RealCorpus())) folders.push_back(RealCorpus());
  int kept = 0, failures = 0;
  auto check = [&](const AVCodecParameters& p, const std::string& what) {
    const AVCodec* codec = avcodec_find_decoder(p.codec_id);
    if (!codec) return;
    RememberedOpening real;
    real.error = OpenError(*codec, p, &real.opening);
    RememberOpening(*codec, p, real);
    RememberedOpening recalled;
    if (!RecallOpening(*codec, p, &recalled)) return;
    ++kept;
    failures += real.error < 0;
    EXPECT_EQ(recalled.error, real.error) << what;
    EXPECT_EQ(recalled.opening.format, real.opening.format) << what;
    EXPECT_EQ(recalled.opening.fps, real.opening.fps) << what;
    // Another bit rate: where the kept opening is taken for it, it is what opening gives.
    CodecParametersPtr changed(avcodec_parameters_alloc());
    ASSERT_TRUE(changed && avcodec_parameters_copy(changed.get(), &p) >= 0);
    changed->bit_rate = p.bit_rate + 12345;
    if (RecallOpening(*codec, *changed, &recalled)) {
      RememberedOpening other;
      other.error = OpenError(*codec, *changed, &other.opening);
      EXPECT_EQ(recalled.error, other.error) << what << ", another bit rate";
      EXPECT_EQ(recalled.opening.format, other.opening.format) << what << ", another bit rate";
      EXPECT_EQ(recalled.opening.fps, other.opening.fps) << what << ", another bit rate";
    }
    if (p.extradata_size <= 0) return;
    changed->bit_rate = p.bit_rate;
    changed->extradata[changed->extradata_size - 1] ^= 1;
    EXPECT_FALSE(RecallOpening(*codec, *changed, &recalled)) << what << ", one byte changed";
  };
  for (const fs::path& folder : folders) {
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
      if (!e.is_regular_file() || e.path().filename().string().front() == '.') continue;
      OpenedFile file;
      if (OpenMediaFile(e.path().string(), &file) != S_OK) continue;
      for (unsigned i = 0; i < file.ctx->nb_streams; ++i)
        check(*file.ctx->streams[i]->codecpar, e.path().string() + " stream " + std::to_string(i));
    }
  }
  AVCodecParameters noise{};
  noise.codec_type = AVMEDIA_TYPE_AUDIO;
  noise.codec_id = AV_CODEC_ID_VORBIS;
  noise.sample_rate = 48000;
  av_channel_layout_default(&noise.ch_layout, 2);
  uint8_t* extradata = static_cast<uint8_t*>(av_mallocz(64 + AV_INPUT_BUFFER_PADDING_SIZE));
  ASSERT_NE(extradata, nullptr);
  for (int i = 0; i < 64; ++i) extradata[i] = static_cast<uint8_t>(i * 37 + 11);
  noise.extradata = extradata;
  noise.extradata_size = 64;
  check(noise, "Vorbis headers of noise");
  av_free(extradata);
  EXPECT_GT(kept, 0) << "no opening was kept";
  EXPECT_GT(failures, 0) << "no failure was kept";
}

// Every two-byte AudioSpecificConfig, alone and with the three bytes that mark SBR absent (and
// with ones that mark it present), at rates on either side of AAC's limit.
TEST_F(DecoderOpeningTest, EveryTwoByteAacConfiguration) {
  const std::vector<std::vector<uint8_t>> tails = {{}, {0x56, 0xe5, 0x00}, {0x56, 0xe5, 0x80}};
  uint8_t* extradata = static_cast<uint8_t*>(av_mallocz(5 + AV_INPUT_BUFFER_PADDING_SIZE));
  ASSERT_NE(extradata, nullptr);
  for (const std::vector<uint8_t>& tail : tails) {
    for (int rate : {44100, 96000, 96001}) {
      for (unsigned bits = 0; bits < 65536 && !::testing::Test::HasFailure(); ++bits) {
        AVCodecParameters p{};
        p.codec_type = AVMEDIA_TYPE_AUDIO;
        p.codec_id = AV_CODEC_ID_AAC;
        p.format = -1;
        p.sample_rate = rate;
        av_channel_layout_default(&p.ch_layout, 2);
        extradata[0] = static_cast<uint8_t>(bits >> 8);
        extradata[1] = static_cast<uint8_t>(bits);
        if (!tail.empty()) std::memcpy(extradata + 2, tail.data(), tail.size());
        p.extradata = extradata;
        p.extradata_size = static_cast<int>(2 + tail.size());
        bool settled = SettledAsOpened(p, "AAC config " + std::to_string(bits) + "+" +
                                              std::to_string(tail.size()) + " at " +
                                              std::to_string(rate) + " Hz");
        if (rate > 96000 || (!tail.empty() && tail[2] != 0)) {
          EXPECT_FALSE(settled);
        }
      }
    }
  }
  av_free(extradata);
}

// H.264 opens on parameter sets that do not decode, and on none.
TEST_F(DecoderOpeningTest, H264WithBrokenOrMissingParameterSets) {
  struct Case {
    const char* what;
    std::vector<uint8_t> extradata;
    int format;
  };
  const Case cases[] = {
      {"none", {}, AV_PIX_FMT_YUV420P},
      {"none, no format", {}, -1},
      {"avcC cut short", {0x01, 0x64, 0x00, 0x1f}, AV_PIX_FMT_YUV420P},
      {"avcC with an SPS of noise",
       {0x01, 0x64, 0x00, 0x1f, 0xff, 0xe1, 0x00, 0x04, 0x67, 0xff, 0xff, 0xff, 0x01, 0x00, 0x02,
        0x68, 0xff},
       AV_PIX_FMT_YUV420P10LE},
      {"start codes and noise",
       {0x00, 0x00, 0x00, 0x01, 0x67, 0x42, 0xff, 0xff, 0x00, 0x00, 0x01, 0x68},
       AV_PIX_FMT_YUV420P},
      {"noise", {0xde, 0xad, 0xbe, 0xef, 0x00, 0x11}, AV_PIX_FMT_YUV422P},
  };
  for (const Case& c : cases) {
    AVCodecParameters p{};
    p.codec_type = AVMEDIA_TYPE_VIDEO;
    p.codec_id = AV_CODEC_ID_H264;
    p.format = c.format;
    p.width = 640;
    p.height = 360;
    uint8_t* extradata = nullptr;
    if (!c.extradata.empty()) {
      extradata =
          static_cast<uint8_t*>(av_mallocz(c.extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
      ASSERT_NE(extradata, nullptr);
      std::memcpy(extradata, c.extradata.data(), c.extradata.size());
      p.extradata = extradata;
      p.extradata_size = static_cast<int>(c.extradata.size());
    }
    EXPECT_TRUE(SettledAsOpened(p, c.what)) << c.what;
    av_free(extradata);
  }
}

}  // namespace
}  // namespace mp::ffmpeg::testing
