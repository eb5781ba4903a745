#include "backends/ffmpeg/mp4_index.h"

extern "C" {
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>

#include "backends/ffmpeg/stream_details.h"

namespace mp::ffmpeg {

static_assert(kCutSamples >= 4 * kDetailPackets, "the probe's packets lie inside the cut");

namespace {

// The movie box is read whole into memory; a larger one (hours of a track of tiny samples) is
// left to FFmpeg.
constexpr uint64_t kMaxMovieBox = uint64_t{64} << 20;
// A track is cut only where that spares FFmpeg most of its index.
constexpr uint64_t kMinCutTrackSamples = uint64_t{4} * kCutSamples;
// FFmpeg drops composition offsets of this magnitude (mov.c) and shifts timestamps for
// negative ones: tracks with either are left whole.
constexpr int64_t kMaxCompositionOffset = int64_t{1} << 28;

constexpr uint32_t Type(const char (&t)[5]) {
  return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 |
         uint32_t(uint8_t(t[2])) << 8 | uint8_t(t[3]);
}

uint32_t Be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint64_t Be64(const uint8_t* p) {
  return uint64_t(Be32(p)) << 32 | Be32(p + 4);
}
void PutBe32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// A box inside the movie box's bytes: where it starts, its header's length and its whole size.
struct Box {
  uint32_t type = 0;
  uint64_t at = 0, header = 0, size = 0;
  uint64_t Body() const { return at + header; }
  uint64_t BodySize() const { return size - header; }
  uint64_t End() const { return at + size; }
};

// The boxes inside [begin, end) of buf, in order; nullopt where one does not fit its parent
// (FFmpeg would read such a movie its own way: it is not cut).
std::optional<std::vector<Box>> Children(const std::vector<uint8_t>& buf, uint64_t begin,
                                         uint64_t end) {
  std::vector<Box> out;
  uint64_t pos = begin;
  while (pos < end) {
    if (end - pos < 8) return std::nullopt;
    Box b;
    b.at = pos;
    b.type = Be32(&buf[pos + 4]);
    b.header = 8;
    b.size = Be32(&buf[pos]);
    if (b.size == 1) {
      if (end - pos < 16) return std::nullopt;
      b.size = Be64(&buf[pos + 8]);
      b.header = 16;
    } else if (b.size == 0) {
      b.size = end - pos;
    }
    if (b.size < b.header || b.size > end - pos) return std::nullopt;
    out.push_back(b);
    pos += b.size;
  }
  return out;
}

// The one child of a type; nullopt where there is none or more than one.
std::optional<Box> Only(const std::vector<Box>& boxes, uint32_t type) {
  std::optional<Box> found;
  for (const Box& b : boxes) {
    if (b.type != type) continue;
    if (found) return std::nullopt;
    found = b;
  }
  return found;
}

bool Has(const std::vector<Box>& boxes, uint32_t type) {
  return std::any_of(boxes.begin(), boxes.end(), [type](const Box& b) { return b.type == type; });
}

// A full box's table: its entries start after `fixed` bytes of the body, of which the count
// is the last four (none for sdtp, whose entries fill the body).
struct Table {
  Box box;
  const uint8_t* entries = nullptr;
  uint64_t count = 0;
  uint64_t fixed = 0;
};

// The table in box b with entries of `size` bytes; nullopt where the count runs past the box.
std::optional<Table> ReadTable(const std::vector<uint8_t>& buf, const Box& b, uint64_t fixed,
                               uint64_t size) {
  if (b.BodySize() < fixed) return std::nullopt;
  Table t;
  t.box = b;
  t.fixed = fixed;
  t.entries = &buf[b.Body() + fixed];
  t.count = Be32(&buf[b.Body() + fixed - 4]);
  if (t.count > (b.BodySize() - fixed) / size) return std::nullopt;
  return t;
}

// Cuts table t in the movie box's bytes to `keep` entries taking `bytes` bytes: the box's new
// size, its new count (where it has one) and a "free" box over the rest. False where the rest is
// too small for a box header (the table then stays whole).
bool CutTable(const Table& t, uint64_t keep, uint64_t bytes, std::vector<uint8_t>* moov) {
  const uint64_t size = t.box.header + t.fixed + bytes;
  if (size > t.box.size || t.box.size - size < 8) return false;
  const uint64_t rest = t.box.size - size;
  uint8_t* at = moov->data() + t.box.at;
  if (t.box.header == 8) {
    PutBe32(at, static_cast<uint32_t>(size));
  } else {
    PutBe32(at + 8, static_cast<uint32_t>(size >> 32));
    PutBe32(at + 12, static_cast<uint32_t>(size));
  }
  if (t.fixed >= 8) PutBe32(at + t.box.header + t.fixed - 4, static_cast<uint32_t>(keep));
  PutBe32(at + size, static_cast<uint32_t>(rest));  // sdtp has no count
  PutBe32(at + size + 4, Type("free"));
  return true;
}

// The sizes of a track's samples, from stsz (32 bits each, or one size for all) or stz2 (4, 8
// or 16 bits each).
struct Sizes {
  Table table;
  unsigned bits = 32;
  uint32_t constant = 0;
  uint32_t At(uint64_t i) const {
    if (constant) return constant;
    const uint8_t* e = table.entries;
    switch (bits) {
      case 4:
        return (i & 1) ? e[i / 2] & 15 : e[i / 2] >> 4;
      case 8:
        return e[i];
      case 16:
        return uint32_t(e[2 * i]) << 8 | e[2 * i + 1];
      default:
        return Be32(e + 4 * i);
    }
  }
};

// FFmpeg's estimate of the frames that H.264 holds back for reordering (mov.c,
// mov_estimate_video_delay): the most times that any timestamp moves down a sorted window of
// the 17 before it.
class ReorderDepth {
 public:
  ReorderDepth() { std::fill(std::begin(buf_), std::end(buf_), INT64_MIN); }
  void Add(int64_t pts) {
    int j = start_;
    start_ = (start_ + 1) % kWindow;
    buf_[j] = pts;
    int swaps = 0;
    while (j != start_) {
      int r = j - 1 < 0 ? kWindow - 1 : j - 1;
      if (buf_[j] >= buf_[r]) break;
      std::swap(buf_[j], buf_[r]);
      ++swaps;
      j = r;
    }
    depth_ = std::max(depth_, swaps);
  }
  int Depth() const { return depth_; }

 private:
  static constexpr int kWindow = 17;
  int64_t buf_[kWindow];
  int start_ = 0;
  int depth_ = 0;
};

// One track read from its boxes, and what its cut changes.
class TrackPlan {
 public:
  TrackPlan(const std::vector<uint8_t>& buf, uint32_t movieScale)
      : buf_(buf), movieScale_(movieScale) {}

  // False where the track is left whole; else its tables are cut in *moov (the bytes that it
  // read: nothing is read after the cut) and its record is filled.
  bool Plan(const Box& trak, unsigned stream, std::vector<uint8_t>* moov, CutTrack* out);

 private:
  bool Read(const Box& trak);
  bool ReadEdits(const std::vector<Box>& trakBoxes);
  bool Walk();
  bool WalkReordered();
  bool Cut(std::vector<uint8_t>* moov);

  const std::vector<uint8_t>& buf_;
  uint32_t movieScale_;

  uint32_t trackId_ = 0, handler_ = 0, timeScale_ = 0;
  int64_t mediaDuration_ = 0;
  std::optional<Table> stts_, ctts_, stsc_, stco_, stss_, stps_, sdtp_;
  bool co64_ = false;
  std::optional<Sizes> sizes_;
  bool syncGroups_ = false;
  // The one edit that plays media, rescaled to the track's time scale, after any empty ones.
  bool edited_ = false;
  int64_t editTime_ = 0, editDuration_ = 0;

  // From the walk over the whole tables.
  uint64_t samples_ = 0;
  uint64_t cutChunks_ = 0, cutSamples_ = 0;
  int64_t cutStreamSize_ = 0, wholeStreamSize_ = 0;
  int cutDelay_ = -1, wholeDelay_ = -1;
};

bool TrackPlan::Read(const Box& trak) {
  auto trakBoxes = Children(buf_, trak.Body(), trak.End());
  if (!trakBoxes) return false;
  auto tkhd = Only(*trakBoxes, Type("tkhd"));
  auto mdia = Only(*trakBoxes, Type("mdia"));
  if (!tkhd || !mdia || tkhd->BodySize() < 24) return false;
  const uint8_t* t = &buf_[tkhd->Body()];
  trackId_ = Be32(t + (t[0] == 1 ? 20 : 12));

  auto mdiaBoxes = Children(buf_, mdia->Body(), mdia->End());
  if (!mdiaBoxes) return false;
  auto mdhd = Only(*mdiaBoxes, Type("mdhd"));
  auto hdlr = Only(*mdiaBoxes, Type("hdlr"));
  auto minf = Only(*mdiaBoxes, Type("minf"));
  if (!mdhd || !hdlr || !minf || hdlr->BodySize() < 12 || mdhd->BodySize() < 24) return false;
  handler_ = Be32(&buf_[hdlr->Body() + 8]);
  if (handler_ != Type("vide") && handler_ != Type("soun")) return false;
  const uint8_t* m = &buf_[mdhd->Body()];
  if (m[0] > 1 || (m[0] == 1 && mdhd->BodySize() < 36)) return false;
  timeScale_ = Be32(m + (m[0] == 1 ? 20 : 12));
  const uint64_t duration = m[0] == 1 ? Be64(m + 24) : Be32(m + 16);
  if (timeScale_ == 0 || timeScale_ > INT32_MAX || duration > (uint64_t{1} << 62)) return false;
  mediaDuration_ = static_cast<int64_t>(duration);

  auto minfBoxes = Children(buf_, minf->Body(), minf->End());
  if (!minfBoxes) return false;
  auto stbl = Only(*minfBoxes, Type("stbl"));
  if (!stbl) return false;
  auto boxes = Children(buf_, stbl->Body(), stbl->End());
  if (!boxes) return false;

  // One sample description: FFmpeg splits tracks of several into pseudo streams.
  auto stsd = Only(*boxes, Type("stsd"));
  if (!stsd || stsd->BodySize() < 8 || Be32(&buf_[stsd->Body() + 4]) != 1) return false;
  // Each table once: FFmpeg takes the first or the last of duplicates, table by table.
  auto table = [&](const char(&type)[5], uint64_t fixed, uint64_t size, std::optional<Table>* into,
                   bool required) {
    const int n = static_cast<int>(std::count_if(
        boxes->begin(), boxes->end(), [&](const Box& b) { return b.type == Type(type); }));
    if (n == 0) return !required;
    if (n > 1) return false;
    *into = ReadTable(buf_, *Only(*boxes, Type(type)), fixed, size);
    return into->has_value();
  };
  if (!table("stts", 8, 8, &stts_, true) || !table("stsc", 8, 12, &stsc_, true) ||
      !table("ctts", 8, 8, &ctts_, false) || !table("stss", 8, 4, &stss_, false) ||
      !table("stps", 8, 4, &stps_, false))
    return false;
  syncGroups_ = Has(*boxes, Type("sbgp"));
  // sdtp: a byte per sample after the version and flags.
  if (Has(*boxes, Type("sdtp"))) {
    auto b = Only(*boxes, Type("sdtp"));
    if (!b || b->BodySize() < 4) return false;
    sdtp_ = Table{*b, &buf_[b->Body() + 4], b->BodySize() - 4, 4};
  }
  const bool stco = Has(*boxes, Type("stco")), co64 = Has(*boxes, Type("co64"));
  if (stco == co64) return false;
  co64_ = co64;
  if (!table(co64 ? "co64" : "stco", 8, co64 ? 8 : 4, &stco_, true)) return false;

  const bool stsz = Has(*boxes, Type("stsz")), stz2 = Has(*boxes, Type("stz2"));
  if (stsz == stz2) return false;
  auto b = Only(*boxes, stsz ? Type("stsz") : Type("stz2"));
  if (!b || b->BodySize() < 12) return false;
  Sizes s;
  const uint8_t* z = &buf_[b->Body()];
  s.constant = stsz ? Be32(z + 4) : 0;  // one size for all samples: no table follows
  s.bits = stsz ? 32 : z[7];
  if (s.bits != 4 && s.bits != 8 && s.bits != 16 && s.bits != 32) return false;
  s.table.box = *b;
  s.table.fixed = 12;
  s.table.entries = z + 12;
  s.table.count = Be32(z + 8);
  if (!s.constant && s.table.count > (b->BodySize() - 12) * 8 / s.bits) return false;
  sizes_ = s;
  samples_ = s.table.count;
  return ReadEdits(*trakBoxes);
}

// Empty edits, then one edit of the media at rate 1: the plain kind that muxers write for a
// start delay or the priming samples of audio. Any other list is left to FFmpeg.
bool TrackPlan::ReadEdits(const std::vector<Box>& trakBoxes) {
  if (!Has(trakBoxes, Type("edts"))) return true;
  auto edts = Only(trakBoxes, Type("edts"));
  if (!edts) return false;
  auto edtsBoxes = Children(buf_, edts->Body(), edts->End());
  if (!edtsBoxes) return false;
  if (!Has(*edtsBoxes, Type("elst"))) return true;
  auto elst = Only(*edtsBoxes, Type("elst"));
  if (!elst || elst->BodySize() < 8) return false;
  const uint8_t* e = &buf_[elst->Body()];
  const unsigned version = e[0];
  const uint64_t entrySize = version == 1 ? 20 : 12;
  const uint64_t count = Be32(e + 4);
  if (version > 1 || elst->BodySize() - 8 != count * entrySize) return false;
  if (count == 0) return true;
  // FFmpeg takes a movie time scale that is no positive 32-bit number for 1.
  if (movieScale_ == 0 || movieScale_ > INT32_MAX) return false;
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* p = e + 8 + i * entrySize;
    const uint64_t duration = version == 1 ? Be64(p) : Be32(p);
    const int64_t time =
        version == 1 ? static_cast<int64_t>(Be64(p + 8)) : static_cast<int32_t>(Be32(p + 4));
    const uint32_t rate = Be32(p + entrySize - 4);
    if (duration > (uint64_t{1} << 62)) return false;
    if (time == -1 && !edited_) continue;  // an empty edit: a start delay
    if (edited_ || time < 0 || rate != 0x10000 || duration == 0) return false;
    edited_ = true;
    editTime_ = time;
    editDuration_ = av_rescale(static_cast<int64_t>(duration), timeScale_, movieScale_);
    if (editDuration_ <= 0 || editDuration_ > INT64_MAX / 2 - editTime_) return false;
  }
  return edited_;
}

// The whole tables, as FFmpeg's index builder goes through them (chunk by chunk, each of the
// samples that stsc gives it, in order), without a record per sample: where the cut ends, the
// sizes summed for the bit rates, and, where the track has composition offsets, the reorder
// depth over the whole track and over the cut. Also checks that nothing past the cut reaches
// back into what FFmpeg derives from the first samples.
bool TrackPlan::Walk() {
  const Table& stsc = *stsc_;
  const Table& chunks = *stco_;
  const Table& stts = *stts_;
  if (stsc.count == 0 || chunks.count == 0 || stts.count == 0 || samples_ == 0) return false;
  // stsc: first chunks ascending from 1, at least one sample each, the one description.
  for (uint64_t i = 0; i < stsc.count; ++i) {
    const uint8_t* p = stsc.entries + 12 * i;
    const uint32_t first = Be32(p), perChunk = Be32(p + 4), id = Be32(p + 8);
    if (first < 1 || (i == 0 && first != 1) || perChunk < 1 || id != 1) return false;
    if (i > 0 && first <= Be32(p - 12)) return false;
    if (first > chunks.count) return false;
  }
  // stts: no zero counts (FFmpeg's walk would stall on one), no durations that it clips.
  uint64_t sttsSamples = 0;
  for (uint64_t i = 0; i < stts.count; ++i) {
    const uint32_t count = Be32(stts.entries + 8 * i), delta = Be32(stts.entries + 8 * i + 4);
    if (count == 0 || delta > INT32_MAX) return false;
    sttsSamples += count;
  }
  // FFmpeg's chunk-wise path for uncompressed sound.
  if (handler_ == Type("soun") && stts.count == 1 && Be32(stts.entries + 4) == 1) return false;
  if (sttsSamples != samples_ || samples_ < kMinCutTrackSamples) return false;
  // FFmpeg allocates the whole index (and the composition offsets of each sample) at once: a
  // track whose index it could not allocate is not the same track cut.
  if (samples_ > kMaxFfmpegAllocation / sizeof(AVIndexEntry) / 2) return false;
  const Table* ctts = ctts_ ? &*ctts_ : nullptr;
  if (ctts) {
    uint64_t valid = 0;
    for (uint64_t i = 0; i < ctts->count; ++i) {
      const int32_t count = static_cast<int32_t>(Be32(ctts->entries + 8 * i));
      const int32_t offset = static_cast<int32_t>(Be32(ctts->entries + 8 * i + 4));
      if (offset < 0 || offset >= kMaxCompositionOffset) return false;
      if (count > 0) valid += static_cast<uint64_t>(count);
    }
    if (valid < samples_) return false;  // FFmpeg gives the samples past them no offset
  }
  // Key frames: every sample where there is no stss; FFmpeg marks none where it is empty.
  const Table* stss = stss_ ? &*stss_ : nullptr;
  if (stss && (stss->count == 0 || Be32(stss->entries) != 1)) return false;

  // Chunks: the samples that each holds; the cut ends with the chunk that reaches kCutSamples.
  uint64_t sample = 0, stscIndex = 0;
  for (uint64_t chunk = 0; chunk < chunks.count; ++chunk) {
    while (stscIndex + 1 < stsc.count && chunk + 1 == Be32(stsc.entries + 12 * (stscIndex + 1)))
      ++stscIndex;
    const uint64_t offset =
        co64_ ? Be64(chunks.entries + 8 * chunk) : Be32(chunks.entries + 4 * chunk);
    if (offset > (uint64_t{1} << 62)) return false;
    const uint32_t perChunk = Be32(stsc.entries + 12 * stscIndex + 4);
    // FFmpeg replaces a constant size that its chunk cannot hold (with the sample
    // description's), from that chunk on.
    if (sizes_->constant && chunk + 1 < chunks.count) {
      const uint64_t next =
          co64_ ? Be64(chunks.entries + 8 * (chunk + 1)) : Be32(chunks.entries + 4 * (chunk + 1));
      if (next > offset && uint64_t{perChunk} * sizes_->constant > next - offset) return false;
    }
    sample += perChunk;
    if (sample > samples_) return false;  // FFmpeg: "wrong sample count"
    if (cutSamples_ == 0 && sample >= kCutSamples) {
      cutChunks_ = chunk + 1;
      cutSamples_ = sample;
    }
  }
  if (sample != samples_ || cutSamples_ == 0 || cutSamples_ * 2 > samples_) return false;

  // Sizes: FFmpeg stops at one above 2^30.
  uint32_t largest = 0;
  int64_t total = 0;
  for (uint64_t i = 0; i < samples_; ++i) {
    if (i == cutSamples_) cutStreamSize_ = total;
    const uint32_t size = sizes_->At(i);
    largest = std::max(largest, size);
    total += size;
  }
  if (largest > 0x3FFFFFFF) return false;
  wholeStreamSize_ = total;

  // The decoding time of sample n: stts summed.
  auto dtsOf = [&](uint64_t n) {
    int64_t dts = 0;
    for (uint64_t i = 0; i < stts.count && n > 0; ++i) {
      const uint64_t take = std::min<uint64_t>(Be32(stts.entries + 8 * i), n);
      dts += static_cast<int64_t>(take) * Be32(stts.entries + 8 * i + 4);
      n -= take;
    }
    return dts;
  };
  const bool video = handler_ == Type("vide");
  if (edited_) {
    // FFmpeg looks at the samples up to the edit's start (a second before it for sound): the
    // cut holds them, and for video the edit starts at the first key frame, the first sample.
    if (dtsOf(cutSamples_) <= editTime_ + timeScale_) return false;
    if (video) {
      const uint64_t secondKey = stss ? (stss->count > 1 ? Be32(stss->entries + 4) - 1 : 0) : 1;
      if (secondKey > 0 && dtsOf(secondKey) <= editTime_) return false;
      // Partial sync samples and random-access groups mark key frames too, where it ends.
      if (ctts && (stps_ || syncGroups_)) return false;
    }
  }
  if (video && ctts) return WalkReordered();
  return true;
}

// The presentation times of video with composition offsets, sample by sample: FFmpeg's reorder
// depth, over the samples that its edit handling keeps (up to the second key frame whose
// presentation reaches the edit's end), and the least presentation inside the edit, each over
// the whole track and over the cut.
bool TrackPlan::WalkReordered() {
  const Table& stts = *stts_;
  const Table& ctts = *ctts_;
  const Table* stss = stss_ ? &*stss_ : nullptr;
  const int64_t editEnd = editTime_ + editDuration_;
  ReorderDepth depth;
  int64_t least = INT64_MAX, leastInCut = INT64_MAX;
  bool keyAfterEdit = false;
  uint64_t sttsIndex = 0, sttsLeft = Be32(stts.entries), cttsIndex = 0, cttsLeft = 0;
  uint64_t stssIndex = 0;
  int64_t dts = 0;
  for (uint64_t i = 0; i < samples_; ++i) {
    if (i == cutSamples_) {
      cutDelay_ = depth.Depth();
      leastInCut = least;
    }
    while (cttsLeft == 0) {  // entries of no samples are skipped, as FFmpeg does
      const int32_t count = static_cast<int32_t>(Be32(ctts.entries + 8 * cttsIndex));
      cttsLeft = count > 0 ? static_cast<uint64_t>(count) : 0;
      ++cttsIndex;
    }
    --cttsLeft;
    const int64_t pts = dts + static_cast<int32_t>(Be32(ctts.entries + 8 * (cttsIndex - 1) + 4));
    const uint32_t delta = Be32(stts.entries + 8 * sttsIndex + 4);
    if (--sttsLeft == 0 && sttsIndex + 1 < stts.count)
      sttsLeft = Be32(stts.entries + 8 * ++sttsIndex);
    bool key = !stss;
    if (stss && stssIndex < stss->count && Be32(stss->entries + 4 * stssIndex) == i + 1) {
      key = true;
      ++stssIndex;
    }
    depth.Add(pts);
    if (edited_) {
      if (pts >= editTime_ && pts < editEnd) least = std::min(least, pts);
      // The last sample lasts as long as the edit in FFmpeg's handling.
      const int64_t frameDuration = i + 1 < samples_ ? delta : editDuration_;
      if (pts + frameDuration >= editEnd && key) {
        if (keyAfterEdit) break;
        keyAfterEdit = true;
      }
    }
    dts += delta;
  }
  if (cutDelay_ < 0) {  // the edit ended inside the cut
    cutDelay_ = depth.Depth();
    leastInCut = least;
  }
  wholeDelay_ = depth.Depth();
  return least == leastInCut;
}

bool TrackPlan::Cut(std::vector<uint8_t>* moov) {
  const uint64_t chunkSize = co64_ ? 8 : 4;
  if (!CutTable(*stco_, cutChunks_, cutChunks_ * chunkSize, moov)) return false;
  uint64_t stscKeep = 0;
  while (stscKeep < stsc_->count && Be32(stsc_->entries + 12 * stscKeep) <= cutChunks_) ++stscKeep;
  if (stscKeep < stsc_->count) CutTable(*stsc_, stscKeep, stscKeep * 12, moov);
  if (sizes_->constant)
    PutBe32(moov->data() + sizes_->table.box.Body() + 8, static_cast<uint32_t>(cutSamples_));
  else
    CutTable(sizes_->table, cutSamples_, (cutSamples_ * sizes_->bits + 7) / 8, moov);
  if (ctts_) {
    uint64_t keep = 0, covered = 0;
    while (keep < ctts_->count && covered < cutSamples_) {
      const int32_t count = static_cast<int32_t>(Be32(ctts_->entries + 8 * keep));
      if (count > 0) covered += static_cast<uint64_t>(count);
      ++keep;
    }
    // FFmpeg's shift for negative offsets looks at all but the last two entries: none here.
    if (keep < ctts_->count) CutTable(*ctts_, keep, keep * 8, moov);
  }
  for (std::optional<Table>* t : {&stss_, &stps_}) {
    if (!*t || (*t)->count == 0) continue;
    uint64_t keep = 1;  // an empty stss would mean "no key frames"
    while (keep < (*t)->count && Be32((*t)->entries + 4 * keep) <= cutSamples_) ++keep;
    if (keep < (*t)->count) CutTable(**t, keep, keep * 4, moov);
  }
  if (sdtp_ && sdtp_->count > cutSamples_) CutTable(*sdtp_, cutSamples_, cutSamples_, moov);
  return true;
}

bool TrackPlan::Plan(const Box& trak, unsigned stream, std::vector<uint8_t>* moov, CutTrack* out) {
  if (!Read(trak) || !Walk()) return false;
  // FFmpeg's rate from its index: the stream's bytes over its length before the edits, the
  // length being the media header's, or the samples' durations where those are shorter.
  int64_t length = mediaDuration_;
  int64_t samplesLength = 0;
  for (uint64_t i = 0; i < stts_->count; ++i)
    samplesLength += int64_t{Be32(stts_->entries + 8 * i)} * Be32(stts_->entries + 8 * i + 4);
  if (samplesLength) length = std::min(length, samplesLength);
  out->stream = stream;
  out->trackId = trackId_;
  if (length > 0) {
    // In FFmpeg's own arithmetic (64 bits), which the sizes summed here never overflow.
    const int64_t scale = int64_t{8} * timeScale_;
    if (wholeStreamSize_ > INT64_MAX / scale) return false;
    out->cutBitRate = cutStreamSize_ * scale / length;
    out->wholeBitRate = wholeStreamSize_ * scale / length;
  }
  out->cutDelay = cutDelay_;
  out->wholeDelay = wholeDelay_;
  return Cut(moov);
}

}  // namespace

bool PlanMovieCut(io::ByteSource& src, MovieCut* out) {
  *out = MovieCut{};
  const int64_t fileSize = src.Size();
  if (fileSize <= 0) return false;
  // The top-level boxes up to the first "moov", which FFmpeg reads (it skips later ones).
  std::vector<uint8_t> head;
  uint64_t pos = 0, moovSize = 0, moovHeader = 0;
  for (int box = 0; box < 1024; ++box) {
    if (!ReadAt(src, pos, 16, &head) && head.size() < 8) return false;
    uint64_t size = Be32(head.data()), header = 8;
    const uint32_t type = Be32(head.data() + 4);
    if (size == 1) {
      if (head.size() < 16) return false;
      size = Be64(head.data() + 8);
      header = 16;
    } else if (size == 0) {
      size = static_cast<uint64_t>(fileSize) - pos;
    }
    if (size < header || size > static_cast<uint64_t>(fileSize) - pos) return false;
    if (type == Type("moof")) return false;  // fragments: the movie box does not index them
    if (type == Type("moov")) {
      moovSize = size;
      moovHeader = header;
      break;
    }
    pos += size;
  }
  if (moovSize == 0 || moovSize > kMaxMovieBox) return false;
  std::vector<uint8_t> moov;
  if (!ReadAt(src, pos, static_cast<size_t>(moovSize), &moov)) return false;
  auto boxes = Children(moov, moovHeader, moov.size());
  if (!boxes) return false;
  // Fragments, a compressed movie, chapter tracks (FFmpeg reads every sample of those).
  if (Has(*boxes, Type("mvex")) || Has(*boxes, Type("cmov"))) return false;
  auto mvhd = Only(*boxes, Type("mvhd"));
  if (!mvhd || mvhd->BodySize() < 4) return false;
  const uint8_t* m = &moov[mvhd->Body()];
  if (mvhd->BodySize() < (m[0] == 1 ? 24u : 16u)) return false;
  const uint32_t movieScale = Be32(m + (m[0] == 1 ? 20 : 12));

  std::vector<Box> traks;
  for (const Box& b : *boxes)
    if (b.type == Type("trak")) traks.push_back(b);
  for (const Box& trak : traks) {
    auto trakBoxes = Children(moov, trak.Body(), trak.End());
    if (!trakBoxes) return false;
    if (auto tref = Only(*trakBoxes, Type("tref"))) {
      auto refs = Children(moov, tref->Body(), tref->End());
      if (!refs || Has(*refs, Type("chap"))) return false;
    } else if (Has(*trakBoxes, Type("tref"))) {
      return false;
    }
  }
  out->traks = static_cast<unsigned>(traks.size());
  // Each track reads its own boxes and cuts only inside them.
  for (unsigned i = 0; i < traks.size(); ++i) {
    TrackPlan plan(moov, movieScale);
    CutTrack track;
    if (plan.Plan(traks[i], i, &moov, &track)) out->tracks.push_back(track);
  }
  if (out->tracks.empty()) return false;
  out->at = pos;
  out->moov = std::move(moov);
  return true;
}

bool ApplyMovieCut(const MovieCut& cut, AVFormatContext& ctx) {
  if (ctx.nb_streams != cut.traks) return false;
  for (const CutTrack& t : cut.tracks) {
    AVStream& st = *ctx.streams[t.stream];
    if (st.id != static_cast<int>(t.trackId)) return false;
    AVCodecParameters& par = *st.codecpar;
    if (t.cutBitRate >= 0) {
      // Anything else that set the rate (a bit rate box) would win over the index's.
      if (par.bit_rate != t.cutBitRate) return false;
      par.bit_rate = t.wholeBitRate;
    }
    if (t.cutDelay >= 0 && par.codec_id == AV_CODEC_ID_H264) {
      if (par.video_delay != t.cutDelay) return false;
      par.video_delay = t.wholeDelay;
    }
  }
  return true;
}

}  // namespace mp::ffmpeg
