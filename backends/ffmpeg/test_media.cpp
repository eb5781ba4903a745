/*
 * Turns an opened media file into comparable text and supplies the memory source and fixture that
 * the back end's tests share. The dump goes from what the open call left behind, through each
 * stream and its media type, to the stream details and finally the packets. Packets come last
 * because reading them advances the demuxer. The fixture pairs COM start-up with shutdown around
 * each test and registers the back end's classes in between.
 */
#include "backends/ffmpeg/test_media.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "backends/ffmpeg/ffmpeg_backend.h"
#include "backends/ffmpeg/media_type_map.h"
#include "backends/ffmpeg/stream_details.h"
#include "platform/com/com.h"
#include "platform/dshow/file_details.h"
#include "tests/support/test_support.h"

namespace mp::ffmpeg::testing {

std::string MediaPath(const std::string& name) {
  return mp::testing::Media(name);
}

int64_t MemorySource::ReadAt(uint64_t offset, void* buf, size_t size) {
  // Returning here for an offset at or past the end also keeps the subtraction below from
  // wrapping. With 10 bytes, a read of 5 at offset 8 is cut to 2, and one at offset 10 gives 0.
  if (offset >= bytes_.size()) return 0;
  size = std::min<size_t>(size, bytes_.size() - offset);
  std::memcpy(buf, bytes_.data() + offset, size);
  return static_cast<int64_t>(size);
}

bool ReadsEverything() {
  return ::geteuid() == 0;
}

std::string DescribeOpened(OpenedFile& f, HRESULT hr, int packets) {
  std::ostringstream o;
  o << "hr " << hr << " " << f.problem << "\n";
  // A failed open ends the text after its code and problem, before the context is dereferenced.
  if (FAILED(hr)) return o.str();
  AVFormatContext& ctx = *f.ctx;
  o << f.container << " streams " << ctx.nb_streams << " duration " << ctx.duration << " start "
    << ctx.start_time << " rate " << ctx.bit_rate << "\n";
  for (unsigned i = 0; i < ctx.nb_streams; ++i) {
    const AVStream& st = *ctx.streams[i];
    const AVCodecParameters& p = *st.codecpar;
    o << i << ": " << p.codec_id << " tag " << p.codec_tag << " rate " << p.bit_rate << " dur "
      << st.duration << " start " << st.start_time << " frames " << st.nb_frames << " tb "
      << st.time_base.num << "/" << st.time_base.den << " fps " << st.avg_frame_rate.num << "/"
      << st.avg_frame_rate.den << " r " << st.r_frame_rate.num << "/" << st.r_frame_rate.den << " "
      << p.width << "x" << p.height << " " << p.sample_rate << " Hz " << p.block_align << " field "
      << p.field_order << " len " << StreamLengthSeconds(ctx, st) << " " << StreamFrameRate(st)
      << "\n";
    AM_MEDIA_TYPE mt{};
    EXPECT_EQ(BuildMediaType(ctx, st, f.stored[i], &mt), S_OK);
    o << "  type " << mt.lSampleSize << " " << mt.bFixedSizeSamples << " format";
    // The cast prints each format byte as a number; streamed as it is, a BYTE would come out as a
    // raw character.
    for (ULONG k = 0; k < mt.cbFormat; ++k) o << " " << int(mt.pbFormat[k]);
    o << "\n";
    FreeMediaType(mt);
  }
  TQXFileDetails details;
  ReadFileDetails(ctx, &details);
  for (const TQXStreamDetails& s : details.Streams)
    o << "  detail " << s.Index << " " << s.Profile << " " << s.Level << " " << s.BitDepth << " "
      << s.ChromaSubsampling << " " << s.ScanType << " " << s.FieldOrder << "\n";
  AVPacket* pkt = av_packet_alloc();
  // The count is tested before the read, so no packet beyond the requested number is taken from
  // the file. A failed allocation skips the loop, and av_packet_free accepts the null pointer.
  for (int n = 0; pkt && n < packets && av_read_frame(&ctx, pkt) >= 0; ++n) {
    o << "  packet " << pkt->stream_index << " " << pkt->pos << " " << pkt->size << " " << pkt->pts
      << " " << pkt->dts << " " << pkt->flags << "\n";
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  return o.str();
}

void BackendTest::SetUp() {
  // SUCCEEDED takes any non-negative code, so S_FALSE passes as well as S_OK.
  ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
  RegisterFfmpegClasses();
}

void BackendTest::TearDown() {
  CoUninitialize();
}

}  // namespace mp::ffmpeg::testing
