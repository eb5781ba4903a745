// The FFmpeg that the kit links against the system's own (the `ffmpeg` program). The play check
// opens, for each stream, the decoder that avcodec_find_decoder picks; so for every codec that
// the system's FFmpeg decodes, the kit's must pick the same decoder, unless the codec is one left
// out on purpose. Demuxers likewise: each one the system has and the kit's lacks is left out on
// purpose. The test prints every decoder and demuxer of the system's that the kit's lacks, and
// why (build/tests/ffmpeg_build_test).

#include <dlfcn.h>
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libzvbi.h>
}

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "backends/ffmpeg/test_media.h"
#include "platform/dshow/dshow.h"

namespace mp::ffmpeg::testing {
namespace {

struct LeftOut {
  const char* name;
  const char* why;
};

// Decoders of the system's FFmpeg that are the only ones of their codec, and that the kit's
// build leaves out. Each costs a library that a probe would load at every start.
constexpr LeftOut kDecoders[] = {
    {"libjxl", "JPEG XL still images; would bring libjxl, libhwy, brotli, lcms2"},
    {"librsvg", "SVG drawings; would bring cairo, pango, glib and forty more libraries"},
    {"libcodec2", "a speech codec of amateur radio, not met in video files"},
};

constexpr const char* kDevice = "a capture device (libavdevice), not a file";
constexpr const char* kNetwork = "a network session; the kit reads files only";

// Demuxers (and input devices, which `ffmpeg -demuxers` lists with them) likewise.
constexpr LeftOut kDemuxers[] = {
    {"alsa", kDevice},
    {"fbdev", kDevice},
    {"iec61883", kDevice},
    {"jack", kDevice},
    {"kmsgrab", kDevice},
    {"lavfi", "the filter library as a source, not a file"},
    {"libcdio", kDevice},
    {"libdc1394", kDevice},
    {"openal", kDevice},
    {"oss", kDevice},
    {"pulse", kDevice},
    {"video4linux2,v4l2", kDevice},
    {"x11grab", kDevice},
    {"rtp", kNetwork},
    {"rtsp", kNetwork},
    {"sap", kNetwork},
    {"sdp", kNetwork},
    {"dash", "streaming manifests naming segments on servers; needs libxml2 and ICU"},
    {"imf", "cinema mastering packages (XML and MXF folders); needs libxml2 and ICU"},
    {"libgme", "game-console music through libgme, not video"},
    {"libopenmpt", "tracker music through libopenmpt, not video"},
};

const char* Reason(const std::string& name, const LeftOut* table, size_t size) {
  for (size_t i = 0; i < size; ++i)
    if (name == table[i].name) return table[i].why;
  return nullptr;
}

struct Listed {
  std::string flags, name, codec;
};

// The rows of `ffmpeg -hide_banner -LIST`, in its order (which is FFmpeg's own), after the line
// of dashes. A decoder named otherwise than its codec says "(codec NAME)" at the end.
std::vector<Listed> SystemList(const std::string& list) {
  std::vector<Listed> rows;
  std::string command = "ffmpeg -hide_banner -" + list + " 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return rows;
  char line[1024];
  bool body = false;
  while (std::fgets(line, sizeof line, pipe.get())) {
    char flags[32], name[256];
    int n = std::sscanf(line, " %31s %255s", flags, name);
    if (!body) {
      body = n >= 1 && std::strspn(flags, "-") == std::strlen(flags);
      continue;
    }
    if (n != 2) continue;
    Listed row{flags, name, name};
    if (const char* c = std::strstr(line, "(codec ")) {
      std::string codec = c + 7;
      row.codec = codec.substr(0, codec.find(')'));
    }
    rows.push_back(row);
  }
  return rows;
}

TEST(FfmpegBuild, EachCodecGetsTheDecoderThatTheSystemsFfmpegPicks) {
  std::vector<Listed> rows = SystemList("decoders");
  if (rows.empty()) GTEST_SKIP() << "the ffmpeg program cannot list its decoders";
  // avcodec_find_decoder's rule: the first decoder of the codec that is not experimental
  // (flag X, the fourth), else the first one.
  std::map<std::string, std::string> systemPick;
  for (const Listed& r : rows) {
    bool experimental = r.flags.size() > 3 && r.flags[3] == 'X';
    auto it = systemPick.find(r.codec);
    if (it == systemPick.end())
      systemPick[r.codec] = experimental ? "?" + r.name : r.name;
    else if (it->second[0] == '?' && !experimental)
      it->second = r.name;
  }
  std::set<std::string> ours;
  void* it = nullptr;
  while (const AVCodec* c = av_codec_iterate(&it))
    if (av_codec_is_decoder(c)) ours.insert(c->name);

  std::printf("Decoders of the system's FFmpeg that the kit's build lacks:\n");
  for (const Listed& r : rows) {
    if (ours.count(r.name)) continue;
    std::string pick = systemPick[r.codec];
    if (pick[0] == '?') pick.erase(0, 1);
    const AVCodecDescriptor* d = avcodec_descriptor_get_by_name(r.codec.c_str());
    const AVCodec* mine = d ? avcodec_find_decoder(d->id) : nullptr;
    if (pick != r.name) {
      std::printf("  %-20s not picked for %s on either build: %s is\n", r.name.c_str(),
                  r.codec.c_str(), pick.c_str());
      continue;
    }
    const char* why = Reason(r.name, kDecoders, std::size(kDecoders));
    std::printf("  %-20s %s\n", r.name.c_str(), why ? why : "NO REASON RECORDED");
    EXPECT_TRUE(why || (mine && pick == mine->name))
        << "the system's FFmpeg decodes " << r.codec << " with " << pick << ", the kit's "
        << (mine ? "with " + std::string(mine->name) : std::string("not at all"))
        << ", and no reason is recorded: the play check would answer differently";
  }
  // Where both builds have the codec, both pick the same decoder.
  for (const auto& [codec, pick] : systemPick) {
    const AVCodecDescriptor* d = avcodec_descriptor_get_by_name(codec.c_str());
    const AVCodec* mine = d ? avcodec_find_decoder(d->id) : nullptr;
    if (!mine || pick[0] == '?') continue;
    EXPECT_EQ(std::string(mine->name), pick) << "for " << codec;
  }
}

TEST(FfmpegBuild, EachDemuxerOfTheSystemsFfmpegIsOursOrLeftOutOnPurpose) {
  std::vector<Listed> rows = SystemList("demuxers");
  if (rows.empty()) GTEST_SKIP() << "the ffmpeg program cannot list its demuxers";
  std::set<std::string> ours;
  void* it = nullptr;
  while (const AVInputFormat* f = av_demuxer_iterate(&it)) ours.insert(f->name);
  std::printf("Demuxers of the system's FFmpeg that the kit's build lacks:\n");
  for (const Listed& r : rows) {
    if (ours.count(r.name)) continue;
    const char* why = Reason(r.name, kDemuxers, std::size(kDemuxers));
    std::printf("  %-20s %s\n", r.name.c_str(), why ? why : "NO REASON RECORDED");
    EXPECT_TRUE(why) << "the system's FFmpeg reads " << r.name << " files, the kit's does not, "
                     << "and no reason is recorded: the probe would answer differently";
  }
}

// AV1 on a real file: the stream gets a decoder that decodes in software, as on the system's
// FFmpeg, whose native "av1" decoder only drives hardware.
class Av1Test : public BackendTest {};

TEST_F(Av1Test, Av1InMatroskaRendersThroughDav1d) {
  char dir[] = "/tmp/mp_av1_XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  std::string file = std::string(dir) + "/av1.mkv";
  std::string command =
      "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi "
      "-i testsrc=size=128x96:rate=25:duration=0.2 -c:v libaom-av1 -cpu-used 8 -crf 50 "
      "-f matroska '" +
      file + "'";
  struct Remover {
    std::string dir;
    ~Remover() { std::filesystem::remove_all(dir); }
  } remover{dir};
  if (std::system(command.c_str()) != 0) GTEST_SKIP() << "the ffmpeg program cannot encode AV1";
  ComPtr<IGraphBuilder> graph;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC, IID_IGraphBuilder,
                             reinterpret_cast<void**>(graph.ReleaseAndGetAddressOf())),
            S_OK);
  EXPECT_EQ(graph->RenderFile(Utf8ToUtf16(file).c_str(), nullptr), S_OK);
  ComPtr<IEnumFilters> filters;
  ASSERT_EQ(graph->EnumFilters(filters.ReleaseAndGetAddressOf()), S_OK);
  bool dav1d = false;
  IBaseFilter* f = nullptr;
  while (filters->Next(1, &f, nullptr) == S_OK) {
    FILTER_INFO info{};
    if (f->QueryFilterInfo(&info) == S_OK) {
      if (info.pGraph) info.pGraph->Release();
      dav1d = dav1d || Utf16ToUtf8(info.achName).find("dav1d") != std::string::npos;
    }
    f->Release();
  }
  EXPECT_TRUE(dav1d) << "no decoder filter of libdav1d in the graph";
}

// libzvbi is opened only when a teletext decoder is: the decoder still opens, and the tables
// of libzvbi that the kit supplies at the link (read before the library is opened) are the
// library's own. (A build on the system's shared FFmpeg links libzvbi itself.)
TEST(OnDemandLibraries, TeletextDecoderOpensAndItsTablesAreLibzvbis) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_DVB_TELETEXT);
  ASSERT_NE(codec, nullptr);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(avcodec_open2(context, codec, nullptr), 0);
  avcodec_free_context(&context);

#ifndef MP_CODEC_LIBS_ON_DEMAND
  GTEST_SKIP() << "this FFmpeg links libzvbi itself: the kit supplies none of its tables";
#else
  void* zvbi = ::dlopen("libzvbi.so.0", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(zvbi, nullptr) << ::dlerror();
  struct Table {
    const char* name;
    const void* ours;
    std::size_t size;
  };
  for (const Table& t : {Table{"_vbi_bit_reverse", _vbi_bit_reverse, 256},
                         Table{"_vbi_hamm8_fwd", _vbi_hamm8_fwd, 16},
                         Table{"_vbi_hamm8_inv", _vbi_hamm8_inv, 256}}) {
    const void* theirs = ::dlsym(zvbi, t.name);
    ASSERT_NE(theirs, nullptr) << t.name;
    EXPECT_EQ(std::memcmp(t.ours, theirs, t.size), 0) << t.name;
  }
#endif
}

// zlib is opened the first time FFmpeg inflates: a PNG picture, deflated, decodes to its size.
class DeflatedTest : public BackendTest {};

TEST_F(DeflatedTest, PngPictureDecodesThroughZlib) {
  AVFormatContext* ctx = nullptr;
  ASSERT_EQ(avformat_open_input(&ctx, MediaPath("cover.png").c_str(), nullptr, nullptr), 0);
  std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> closer(
      ctx, [](AVFormatContext* c) { avformat_close_input(&c); });
  ASSERT_GE(ctx->nb_streams, 1u);
  const AVCodecParameters& p = *ctx->streams[0]->codecpar;
  ASSERT_EQ(p.codec_id, AV_CODEC_ID_PNG);
  const AVCodec* codec = avcodec_find_decoder(p.codec_id);
  ASSERT_NE(codec, nullptr);
  AVCodecContext* cc = avcodec_alloc_context3(codec);
  ASSERT_NE(cc, nullptr);
  ASSERT_EQ(avcodec_parameters_to_context(cc, &p), 0);
  ASSERT_EQ(avcodec_open2(cc, codec, nullptr), 0);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  int got = -1;
  while (got != 0 && av_read_frame(ctx, pkt) == 0) {
    if (avcodec_send_packet(cc, pkt) == 0) got = avcodec_receive_frame(cc, frame);
    av_packet_unref(pkt);
  }
  EXPECT_EQ(got, 0) << "the PNG picture did not decode";
  // The size that the file's header chunk states (IHDR: big-endian width and height at 16).
  std::ifstream png(MediaPath("cover.png"), std::ios::binary);
  unsigned char head[24] = {};
  ASSERT_TRUE(png.read(reinterpret_cast<char*>(head), sizeof head));
  auto be32 = [&](int at) {
    return (head[at] << 24) | (head[at + 1] << 16) | (head[at + 2] << 8) | head[at + 3];
  };
  EXPECT_EQ(frame->width, be32(16));
  EXPECT_EQ(frame->height, be32(20));
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&cc);
}

}  // namespace
}  // namespace mp::ffmpeg::testing
