// Long MP4 and QuickTime files opened through the cut view of their index must answer exactly
// as the whole file does: every stream value that the probe reads, and the packets that it
// reads after the open. The files come from tests/media/make_index_media.sh; the odd and broken
// tables are made here from them, box by box.
#include "backends/ffmpeg/mp4_index.h"

#include <gtest/gtest.h>
#include <unistd.h>

extern "C" {
#include <libavutil/dict.h>
}

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "backends/ffmpeg/av_file.h"
#include "backends/ffmpeg/test_media.h"

namespace mp::ffmpeg::testing {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

std::string IndexMedia(const std::string& name) {
  return MediaPath("index/" + name);
}

// Everything of an opened file that a probe may read: the streams' values and the first
// packets, as text so that a difference shows where it is.
std::string Digest(const std::string& path, Index index, bool* cut) {
  OpenedFile file;
  std::ostringstream o;
  HRESULT hr = OpenMediaFile(path, &file, Reuse::kNo, index);
  *cut = file.cutIndex;
  o << "hr " << std::hex << static_cast<uint32_t>(hr) << std::dec << " " << file.problem << "\n";
  if (FAILED(hr)) return o.str();
  AVFormatContext& ctx = *file.ctx;
  o << "file " << file.container << " " << ctx.duration << " " << ctx.start_time << " "
    << ctx.bit_rate << " " << ctx.nb_streams << " " << ctx.nb_chapters << "\n";
  for (unsigned i = 0; i < ctx.nb_streams; ++i) {
    const AVStream& st = *ctx.streams[i];
    const AVCodecParameters& p = *st.codecpar;
    o << "stream " << i << " id " << st.id << " type " << p.codec_type << " codec " << p.codec_id
      << " tag " << p.codec_tag << " rate " << p.bit_rate << " delay " << p.video_delay << " "
      << p.width << "x" << p.height << " sar " << p.sample_aspect_ratio.num << "/"
      << p.sample_aspect_ratio.den << " audio " << p.sample_rate << "/" << p.ch_layout.nb_channels
      << "/" << p.frame_size << " profile " << p.profile << "/" << p.level << " extra "
      << p.extradata_size << " frames " << st.nb_frames << " duration " << st.duration << " start "
      << st.start_time << " base " << st.time_base.num << "/" << st.time_base.den << " avg "
      << st.avg_frame_rate.num << "/" << st.avg_frame_rate.den << " r " << st.r_frame_rate.num
      << "/" << st.r_frame_rate.den << " disposition " << st.disposition << " length "
      << StreamLengthSeconds(ctx, st) << " fps " << StreamFrameRate(st) << "\n";
    const AVDictionaryEntry* tag = nullptr;
    while ((tag = av_dict_get(st.metadata, "", tag, AV_DICT_IGNORE_SUFFIX)))
      o << "  " << tag->key << "=" << tag->value << "\n";
    o << "  stored " << file.stored[i].bytes.size() << "\n";
  }
  AVPacket* pkt = av_packet_alloc();
  for (int n = 0; n < 300 && av_read_frame(&ctx, pkt) >= 0; ++n) {
    o << "packet " << pkt->stream_index << " " << pkt->pos << " " << pkt->size << " " << pkt->pts
      << " " << pkt->dts << " " << pkt->duration << " " << pkt->flags << "\n";
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  return o.str();
}

// Opens path both ways; the answers must agree, and the cut view must have been taken where
// `cut` says so.
void ExpectSameAnswers(const std::string& path, std::optional<bool> cut) {
  bool cutTaken = false, wholeCut = true;
  const std::string whole = Digest(path, Index::kWhole, &wholeCut);
  const std::string viaCut = Digest(path, Index::kCutWhereSame, &cutTaken);
  EXPECT_FALSE(wholeCut);
  if (viaCut != whole) {
    // The first line that differs.
    std::istringstream a(whole), b(viaCut);
    std::string la, lb;
    while (std::getline(a, la) && std::getline(b, lb) && la == lb) {
    }
    ADD_FAILURE() << path << "\n whole: " << la << "\n   cut: " << lb;
  }
  if (cut) {
    EXPECT_EQ(cutTaken, *cut) << path;
  }
}

class Mp4IndexTest : public BackendTest {};

TEST_F(Mp4IndexTest, MadeFilesAnswerAsWhole) {
  const struct {
    const char* name;
    bool cut;
  } kFiles[] = {
      {"bframes_aac.mp4", true}, {"noedit_ac3.mov", true},  {"faststart.mp4", true},
      {"intra_mp3.mp4", true},   {"fragmented.mp4", false},  // the movie box indexes no sample
      {"mpeg4_aac.mp4", false},  // its packets are read for the pixel shape
  };
  for (const auto& f : kFiles) ExpectSameAnswers(IndexMedia(f.name), f.cut);
}

// The short made files of every kind: none is long enough to cut, and none answers otherwise.
TEST_F(Mp4IndexTest, ShortFilesAreNotCut) {
  int files = 0;
  for (const auto& e : fs::directory_iterator(MediaPath(""))) {
    const std::string ext = e.path().extension().string();
    if (ext != ".mp4" && ext != ".mov" && ext != ".m4a") continue;
    ExpectSameAnswers(e.path().string(), false);
    ++files;
  }
  EXPECT_GT(files, 5);
}

// Boxes of a file: every box inside the containers on the way to the sample tables, in file
// order, with the offsets of the boxes that hold it.
struct Found {
  std::string type;
  size_t at = 0, size = 0;
  std::vector<size_t> parents;
};

uint32_t Be32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}
void PutBe32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = uint8_t(v >> (24 - 8 * i));
}

void Walk(const Bytes& b, size_t begin, size_t end, std::vector<size_t> parents,
          std::vector<Found>* out) {
  for (size_t pos = begin; pos + 8 <= end;) {
    const size_t size = Be32(b, pos);
    if (size < 8 || pos + size > end) return;
    Found f{std::string(reinterpret_cast<const char*>(&b[pos + 4]), 4), pos, size, parents};
    out->push_back(f);
    static const char* kContainers[] = {"moov", "trak", "mdia", "minf", "stbl", "edts"};
    for (const char* c : kContainers)
      if (f.type == c) {
        auto inner = parents;
        inner.push_back(pos);
        Walk(b, pos + 8, pos + size, inner, out);
      }
    pos += size;
  }
}

std::vector<Found> Boxes(const Bytes& b) {
  std::vector<Found> out;
  Walk(b, 0, b.size(), {}, &out);
  return out;
}

// The nth box of a type (file order); fails the test where there is none.
Found Nth(const Bytes& b, const std::string& type, int n = 0) {
  for (const Found& f : Boxes(b))
    if (f.type == type && n-- == 0) return f;
  ADD_FAILURE() << "no box " << type;
  return {};
}

// Puts `box` (a whole box) in place of f, and corrects the sizes of the boxes that hold it.
// The movie box must be the last in the file: no sample moves.
void Replace(Bytes& b, const Found& f, const Bytes& box) {
  const int64_t delta = static_cast<int64_t>(box.size()) - static_cast<int64_t>(f.size);
  for (size_t p : f.parents) PutBe32(b, p, static_cast<uint32_t>(Be32(b, p) + delta));
  b.erase(b.begin() + static_cast<ptrdiff_t>(f.at),
          b.begin() + static_cast<ptrdiff_t>(f.at + f.size));
  b.insert(b.begin() + static_cast<ptrdiff_t>(f.at), box.begin(), box.end());
}

Bytes Header(uint32_t size, const char* type) {
  Bytes h(8);
  PutBe32(h, 0, size);
  std::memcpy(&h[4], type, 4);
  return h;
}

// The first stco as co64: the same offsets in 64 bits.
void ToCo64(Bytes& b) {
  const Found f = Nth(b, "stco");
  const uint32_t count = Be32(b, f.at + 12);
  Bytes box = Header(16 + 8 * count, "co64");
  box.resize(16 + 8 * size_t{count});
  PutBe32(box, 12, count);
  for (uint32_t i = 0; i < count; ++i) PutBe32(box, 16 + 8 * i + 4, Be32(b, f.at + 16 + 4 * i));
  Replace(b, f, box);
}

// The first stsz as stz2 with 16-bit sizes (the made samples are small); a table of one
// constant size (AC-3) stays.
void ToStz2(Bytes& b) {
  const Found f = Nth(b, "stsz");
  if (Be32(b, f.at + 12) != 0) return;
  const uint32_t count = Be32(b, f.at + 16);
  const size_t bytes = (2 * size_t{count} + 3) / 4 * 4;
  Bytes box = Header(static_cast<uint32_t>(20 + bytes), "stz2");
  box.resize(20 + bytes);
  box[15] = 16;
  PutBe32(box, 16, count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t size = Be32(b, f.at + 20 + 4 * i);
    ASSERT_LT(size, 65536u);
    box[20 + 2 * i] = uint8_t(size >> 8);
    box[20 + 2 * i + 1] = uint8_t(size);
  }
  Replace(b, f, box);
}

// A table box of `fixed` bytes after its header and count (version and flags), then entries of
// two 32-bit values each: ctts and stts.
using Entries = std::vector<std::pair<uint32_t, uint32_t>>;
Entries PairTable(const Bytes& b, const Found& f) {
  Entries out(Be32(b, f.at + 12));
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = {Be32(b, f.at + 16 + 8 * i), Be32(b, f.at + 20 + 8 * i)};
  return out;
}
void PutPairTable(Bytes& b, const Found& f, const Entries& entries) {
  Bytes box = Header(static_cast<uint32_t>(16 + 8 * entries.size()), f.type.c_str());
  box.resize(16 + 8 * entries.size());
  PutBe32(box, 12, static_cast<uint32_t>(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) {
    PutBe32(box, 16 + 8 * i, entries[i].first);
    PutBe32(box, 20 + 8 * i, entries[i].second);
  }
  Replace(b, f, box);
}

// The video's composition offsets, one a sample, changed by `edit` and stored again as runs of
// equal offsets.
void EditOffsets(Bytes& b, const std::function<void(std::vector<uint32_t>&)>& edit) {
  const Found f = Nth(b, "ctts");
  std::vector<uint32_t> offsets;
  for (const auto& [count, offset] : PairTable(b, f)) offsets.insert(offsets.end(), count, offset);
  edit(offsets);
  Entries runs;
  for (uint32_t o : offsets) {
    if (!runs.empty() && runs.back().second == o)
      ++runs.back().first;
    else
      runs.push_back({1, o});
  }
  PutPairTable(b, f, runs);
}

// Offsets of `n` samples from `from` raised by `frames` frames (of 256 ticks): the samples
// after them wait behind that many.
std::function<void(Bytes&)> Raise(size_t from, size_t n, uint32_t frames) {
  return [=](Bytes& b) {
    EditOffsets(b, [&](std::vector<uint32_t>& o) {
      for (size_t i = from; i < from + n && i < o.size(); ++i) o[i] += 256 * frames;
    });
  };
}

class Mp4IndexEditTest : public Mp4IndexTest {
 protected:
  void SetUp() override {
    Mp4IndexTest::SetUp();
    dir_ = fs::temp_directory_path() / ("mp4-index-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    fs::remove_all(dir_);
    Mp4IndexTest::TearDown();
  }
  static Bytes Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  std::string Write(const std::string& name, const Bytes& b) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return path;
  }
  fs::path dir_;
};

// Table layouts that FFmpeg's muxers do not write but others do, and tables that are broken or
// hostile: each answers as FFmpeg makes of the whole file. `cut` is whether the cut view must be
// taken (unset: either, as long as the answers agree). The movie box of noedit_ac3.mov is last
// in its file, so that boxes may grow; bframes_aac.mp4 has composition offsets and edits.
TEST_F(Mp4IndexEditTest, OddAndBrokenTablesAnswerAsWhole) {
  const struct {
    const char* name;
    const char* from;
    std::function<void(Bytes&)> edit;
    std::optional<bool> cut;
  } kCases[] = {
      {"co64.mov", "noedit_ac3.mov", [](Bytes& b) { ToCo64(b), ToCo64(b); }, true},
      {"stz2.mov", "noedit_ac3.mov", [](Bytes& b) { ToStz2(b); }, true},
      // Sizes: a count past the box; a constant size.
      {"stsz-count.mov", "noedit_ac3.mov",
       [](Bytes& b) { PutBe32(b, Nth(b, "stsz").at + 16, 0x7FFFFFF0); }, std::nullopt},
      {"stsz-constant.mov", "noedit_ac3.mov",
       [](Bytes& b) { PutBe32(b, Nth(b, "stsz").at + 12, 100); }, std::nullopt},
      // Chunks: a first chunk of 0, more samples per chunk than the sizes hold, no chunks.
      {"stsc-zero.mov", "noedit_ac3.mov", [](Bytes& b) { PutBe32(b, Nth(b, "stsc").at + 16, 0); },
       std::nullopt},
      {"stsc-samples.mov", "noedit_ac3.mov",
       [](Bytes& b) {
         const Found f = Nth(b, "stsc");
         const size_t last = f.at + 16 + 12 * (Be32(b, f.at + 12) - 1);
         PutBe32(b, last + 4, Be32(b, last + 4) + 1);
       },
       std::nullopt},
      {"stco-huge.mov", "noedit_ac3.mov",
       [](Bytes& b) { PutBe32(b, Nth(b, "stco").at + 12, 0xFFFFFFFF); }, std::nullopt},
      // Key frames: none listed (FFmpeg then marks none), the first not the first sample.
      {"stss-empty.mp4", "bframes_aac.mp4", [](Bytes& b) { PutBe32(b, Nth(b, "stss").at + 12, 0); },
       std::nullopt},
      {"stss-late.mp4", "bframes_aac.mp4", [](Bytes& b) { PutBe32(b, Nth(b, "stss").at + 16, 3); },
       std::nullopt},
      // Composition offsets: a negative one (FFmpeg shifts every timestamp).
      {"ctts-negative.mp4", "bframes_aac.mp4",
       [](Bytes& b) { PutBe32(b, Nth(b, "ctts").at + 16 + 8 * 500 + 4, 0xFFFFFF00); },
       std::nullopt},
      // Edits: the video's starting past its second key frame, ending halfway (FFmpeg's index
      // then ends there), at another rate; a second edit in place of the sound's empty one.
      {"elst-late.mp4", "bframes_aac.mp4",
       [](Bytes& b) { PutBe32(b, Nth(b, "elst").at + 20, 15360 * 10); }, std::nullopt},
      {"elst-half.mp4", "bframes_aac.mp4",
       [](Bytes& b) { PutBe32(b, Nth(b, "elst").at + 16, Be32(b, Nth(b, "elst").at + 16) / 2); },
       true},
      // A negative offset past where the halved edit ends: FFmpeg still shifts every sample.
      {"elst-half-ctts-late.mp4", "bframes_aac.mp4",
       [](Bytes& b) {
         PutBe32(b, Nth(b, "elst").at + 16, Be32(b, Nth(b, "elst").at + 16) / 2);
         const Found ctts = Nth(b, "ctts");
         PutBe32(b, ctts.at + 16 + 8 * (Be32(b, ctts.at + 12) - 10) + 4, 0xFFFFFF00);
       },
       std::nullopt},
      {"elst-rate.mp4", "bframes_aac.mp4",
       [](Bytes& b) { PutBe32(b, Nth(b, "elst").at + 24, 0x20000); }, std::nullopt},
      // The movie: a size past the file, cut short, fragments announced.
      {"moov-size.mov", "noedit_ac3.mov",
       [](Bytes& b) { PutBe32(b, Nth(b, "moov").at, 0x7FFFFFFF); }, false},
      {"moov-short.mov", "noedit_ac3.mov",
       [](Bytes& b) { b.resize(Nth(b, "moov").at + Nth(b, "moov").size / 2); }, false},
      {"mvex.mov", "noedit_ac3.mov",
       [](Bytes& b) { std::memcpy(&b[Nth(b, "udta").at + 4], "mvex", 4); }, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Bytes b = Read(IndexMedia(c.from));
    ASSERT_FALSE(b.empty());
    c.edit(b);
    ExpectSameAnswers(Write(c.name, b), c.cut);
  }
}

// The reorder depth and the first presentation, which the plan works out over the whole track,
// where the offsets and durations past the cut differ from the first samples': deeper reordering
// (up to where FFmpeg stops counting), long runs of one offset or duration across the cut, runs of
// no samples, an edit over video without a key frame table. The made files' video has 6000
// samples of 256 ticks, its composition offsets mostly one an entry.
TEST_F(Mp4IndexEditTest, ReorderedTimesAnswerAsWhole) {
  const struct {
    const char* name;
    std::function<void(Bytes&)> edit;
  } kCases[] = {
      {"deeper-late", Raise(3000, 12, 20)},
      {"deeper-at-cut", Raise(1020, 6, 9)},
      {"deepest", Raise(4000, 40, 60)},
      {"deeper-at-end", Raise(5990, 6, 9)},
      // Groups of five shown in reverse past the cut: each fifth sample waits behind four.
      {"reversed-fives",
       [](Bytes& b) {
         EditOffsets(b, [](std::vector<uint32_t>& o) {
           for (size_t i = 2000; i < o.size(); ++i) o[i] = 256 * 2 * (4 - (i - 2000) % 5);
         });
       }},
      {"offset-runs",
       [](Bytes& b) {
         EditOffsets(b, [](std::vector<uint32_t>& o) {
           for (size_t i = 0; i < o.size(); ++i)
             o[i] = 256 * 4 * static_cast<uint32_t>(i / 700 * 7 % 5);
         });
       }},
      {"empty-offset-entries",
       [](Bytes& b) {
         const Found f = Nth(b, "ctts");
         Entries with;
         for (const auto& e : PairTable(b, f)) {
           with.push_back(e);
           if (with.size() % 7 == 0) with.push_back({0, 256 * 100});
         }
         PutPairTable(b, f, with);
       }},
      {"duration-each-sample",
       [](Bytes& b) {
         Entries durations;
         for (uint32_t i = 0; i < 6000; ++i) durations.push_back({1, i % 2 ? 250u : 262u});
         PutPairTable(b, Nth(b, "stts"), durations);
       }},
      {"duration-runs",
       [](Bytes& b) {
         Entries durations;
         for (uint32_t i = 0; i < 10; ++i) durations.push_back({600, i % 2 ? 250u : 262u});
         PutPairTable(b, Nth(b, "stts"), durations);
       }},
      {"no-key-table", [](Bytes& b) { std::memcpy(&b[Nth(b, "stss").at + 4], "free", 4); }},
  };
  for (const char* from : {"bframes_aac.mp4", "noedit_ac3.mov"}) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(from) + " " + c.name);
      Bytes b = Read(IndexMedia(from));
      ASSERT_FALSE(b.empty());
      c.edit(b);
      ExpectSameAnswers(Write(std::string(c.name) + "-" + from, b), true);
    }
  }
}

// Every box of the movie given a size around the limits (none, one, short of a header, one past
// its end, the largest): the plan never reads out of its buffer (the sanitizer builds run this),
// and whatever it plans answers as the whole file does.
TEST_F(Mp4IndexEditTest, HostileBoxSizesAnswerAsWhole) {
  const Bytes base = Read(IndexMedia("noedit_ac3.mov"));
  ASSERT_FALSE(base.empty());
  const Found moov = Nth(base, "moov");
  for (const Found& f : Boxes(base)) {
    if (f.at < moov.at) continue;
    for (uint32_t size : {0u, 1u, 7u, 9u, 0xFFFFFFFFu, static_cast<uint32_t>(f.size + 1)}) {
      SCOPED_TRACE(f.type + " " + std::to_string(size));
      Bytes b = base;
      PutBe32(b, f.at, size);
      ExpectSameAnswers(Write("hostile.mov", b), std::nullopt);
    }
  }
}

}  // namespace
}  // namespace mp::ffmpeg::testing
