// Where the walk of a Matroska file's blocks answers, it counts what FFmpeg's demuxer hands on
// before its parsers: on every made and real Matroska file, and on copies of them cut short,
// with bytes after their end, or with a byte changed.
#include "backends/ffmpeg/matroska_census.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "backends/ffmpeg/av_source.h"
#include "backends/ffmpeg/test_media.h"
#include "tests/support/test_support.h"

namespace mp::ffmpeg {
namespace {

namespace fs = std::filesystem;
using testing::BackendTest;
using testing::MediaPath;
using testing::MemorySource;

struct Demuxed {
  bool ok = false;  // read to the end
  std::vector<BlockCount> counts;
};

// What FFmpeg's demuxer hands on, without parsers, from the first packet to the end.
Demuxed FfmpegsCount(const AVFormatContext& ctx, io::ByteSource& bytes) {
  Demuxed d;
  SecondDemuxer second;
  if (!OpenSecondDemuxer(ctx, bytes, "file:x.mkv", false, &second)) return d;
  d.counts.assign(ctx.nb_streams, BlockCount{});
  AVPacket* pkt = av_packet_alloc();
  int err = 0;
  while ((err = av_read_frame(second.ctx.get(), pkt)) >= 0) {
    if (pkt->stream_index >= 0 && static_cast<unsigned>(pkt->stream_index) < ctx.nb_streams) {
      ++d.counts[static_cast<unsigned>(pkt->stream_index)].packets;
      d.counts[static_cast<unsigned>(pkt->stream_index)].bytes += pkt->size;
    }
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  d.ok = err == AVERROR_EOF;
  return d;
}

std::string Counted(const AVFormatContext& ctx, const std::vector<BlockCount>& counts) {
  std::ostringstream o;
  for (unsigned i = 0; i < ctx.nb_streams && i < counts.size(); ++i)
    if (!(ctx.streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC))
      o << i << ": " << counts[i].packets << " packets, " << counts[i].bytes << " bytes\n";
  return o.str();
}

// Whether the walk answered on these bytes; where it did, it answered as FFmpeg.
bool CheckBytes(const std::string& bytes, const std::string& what) {
  MemorySource theirs(bytes);
  AvSource source;
  source.bytes = std::make_unique<MemorySource>(bytes);
  std::unique_ptr<AVIOContext, IoContextCloser> io(MakeSourceIo(source));
  AVFormatContext* raw = avformat_alloc_context();
  raw->pb = io.get();
  if (avformat_open_input(&raw, "file:x.mkv", av_find_input_format("matroska"), nullptr) < 0)
    return false;
  std::unique_ptr<AVFormatContext, FormatContextCloser> ctx(raw);
  std::vector<BlockCount> walked;
  if (!CountMatroskaBlocks(*ctx, *source.bytes, 400000, walked)) return false;
  const Demuxed d = FfmpegsCount(*ctx, theirs);
  EXPECT_TRUE(d.ok) << what << ": the walk answered where the demuxer stops early";
  EXPECT_EQ(Counted(*ctx, walked), Counted(*ctx, d.counts)) << what;
  return true;
}

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class MatroskaCensusTest : public BackendTest {};

TEST_F(MatroskaCensusTest, WhereTheWalkAnswersItCountsAsTheDemuxer) {
  SilenceFfmpegLogging();
  std::vector<fs::path> folders = {fs::path(MediaPath(""))};
  if (fs::is_directory(mp::testing::RealCorpus())) folders.emplace_back(mp::testing::RealCorpus());
  int files = 0, answered = 0;
  for (const fs::path& folder : folders) {
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
      const std::string ext = e.path().extension().string();
      if (!e.is_regular_file() || (ext != ".mkv" && ext != ".mka" && ext != ".webm")) continue;
      if (e.file_size() > (8u << 20)) continue;
      const std::string bytes = Slurp(e.path());
      const std::string name = e.path().filename().string();
      ++files;
      answered += CheckBytes(bytes, name);
      // Cut short, with bytes after the end, with a byte changed inside the clusters.
      for (size_t cut : {bytes.size() / 2, bytes.size() - 1})
        CheckBytes(bytes.substr(0, cut), name + " cut");
      CheckBytes(bytes + std::string(100, '\0'), name + " with zeros after");
      // A byte changed here and there: in a payload, which changes no count, or in an
      // element's header, where the walk gives up or still counts as the demuxer does.
      for (size_t k = 1; k < 24; ++k) {
        for (char to : {'\0', '\xff', '\x81'}) {
          std::string changed = bytes;
          changed[bytes.size() * k / 24] = to;
          CheckBytes(changed, name + " changed at " + std::to_string(bytes.size() * k / 24));
        }
      }
    }
  }
  EXPECT_GT(files, 5);
  EXPECT_GT(answered, 0) << "the walk answered on no file";
}

}  // namespace
}  // namespace mp::ffmpeg
