#include "backends/ffmpeg/mp4_index.h"

extern "C" {
#include <libavcodec/avcodec.h>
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

// A movie box larger than this (hours of a track of tiny samples) is left to FFmpeg.
constexpr uint64_t kMaxMovieBox = uint64_t{1} << 30;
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

// The plan's reads of the file. A small movie box is read at once and its boxes from memory:
// the plan of a short file costs one read, not one for each box header. In a larger one the
// small reads (box headers, a track's header boxes) come in clusters between its long tables:
// each that the held bytes do not serve reads the next few kilobytes of the movie box.
class Reader {
 public:
  explicit Reader(io::ByteSource& src) : src_(src) {}
  // Reads size bytes at offset into out; false when fewer came.
  bool Read(uint64_t offset, size_t size, std::vector<uint8_t>* out) {
    if (!Holds(offset, size) && size <= kAhead / 4 && offset >= aheadFrom_ && offset < aheadTo_ &&
        size <= aheadTo_ - offset) {
      Hold(offset, static_cast<size_t>(std::min<uint64_t>(kAhead, aheadTo_ - offset)));
    }
    if (Holds(offset, size)) {
      const auto from = block_.begin() + static_cast<ptrdiff_t>(offset - blockAt_);
      out->assign(from, from + static_cast<ptrdiff_t>(size));
      return true;
    }
    return ReadAt(src_, offset, size, out);
  }
  void Hold(uint64_t offset, size_t size) {
    if (ReadAt(src_, offset, size, &block_))
      blockAt_ = offset;
    else
      block_.clear();
  }
  // Small reads inside [begin, end) read ahead (a movie box too large to hold).
  void ReadAhead(uint64_t begin, uint64_t end) {
    aheadFrom_ = begin;
    aheadTo_ = end;
  }

 private:
  static constexpr uint64_t kAhead = 4096;
  bool Holds(uint64_t offset, size_t size) const {
    return offset >= blockAt_ && offset - blockAt_ <= block_.size() &&
           size <= block_.size() - (offset - blockAt_);
  }
  io::ByteSource& src_;
  uint64_t blockAt_ = 0;
  std::vector<uint8_t> block_;
  uint64_t aheadFrom_ = 0, aheadTo_ = 0;
};

// A movie box up to this size is read at once.
constexpr uint64_t kHeldMovieBox = 64 * 1024;

// A box of the file: where it starts, its header's length and its whole size.
struct Box {
  uint32_t type = 0;
  uint64_t at = 0, header = 0, size = 0;
  uint64_t Body() const { return at + header; }
  uint64_t BodySize() const { return size - header; }
  uint64_t End() const { return at + size; }
};

// A box holds at most this many boxes that the plan looks at (a track a few dozen).
constexpr int kMaxChildren = 4096;

// The boxes inside [begin, end) of the file, in order; nullopt where one does not fit its
// parent (FFmpeg would read such a movie its own way: it is not cut) or cannot be read.
std::optional<std::vector<Box>> Children(Reader& src, uint64_t begin, uint64_t end) {
  std::vector<Box> out;
  std::vector<uint8_t> head;
  for (uint64_t pos = begin; pos < end;) {
    if (end - pos < 8 || out.size() >= kMaxChildren) return std::nullopt;
    src.Read(pos, static_cast<size_t>(std::min<uint64_t>(16, end - pos)), &head);
    if (head.size() < 8) return std::nullopt;
    Box b;
    b.at = pos;
    b.type = Be32(&head[4]);
    b.header = 8;
    b.size = Be32(&head[0]);
    if (b.size == 1) {
      if (head.size() < 16) return std::nullopt;
      b.size = Be64(&head[8]);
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

// The first `size` bytes of a box's body (a header box: tkhd, mdhd, hdlr, ...); false where the
// body is shorter or cannot be read.
bool ReadBody(Reader& src, const Box& b, uint64_t size, std::vector<uint8_t>* out) {
  return b.BodySize() >= size && src.Read(b.Body(), static_cast<size_t>(size), out);
}

// A full box's table: its entries start after `fixed` bytes of the body, of which the count
// is the last four (none for sdtp, whose entries fill the body).
struct Table {
  Box box;
  uint64_t entries = 0;  // where the entries start in the file
  uint64_t count = 0;
  uint64_t fixed = 0;
  uint64_t size = 0;  // of an entry
};

// The table in box b with entries of `size` bytes; nullopt where the count runs past the box.
std::optional<Table> ReadTable(Reader& src, const Box& b, uint64_t fixed, uint64_t size) {
  std::vector<uint8_t> head;
  if (!ReadBody(src, b, fixed, &head)) return std::nullopt;
  Table t{b, b.Body() + fixed, Be32(&head[fixed - 4]), fixed, size};
  if (t.count > (b.BodySize() - fixed) / size) return std::nullopt;
  return t;
}

// Reads a table's entries through a window of the file: the walks below go through each table
// in order, and touch a few kilobytes of memory where the tables of an hour's movie are
// megabytes (each new page costs more than reading it). A read that fails marks the cursor
// failed, and its entries read as zeros.
class Cursor {
 public:
  Cursor(Reader& src, const Table& t) : src_(src), t_(t), size_(t.size) {}
  // Entry i (of t.size bytes).
  [[gnu::always_inline]] const uint8_t* operator[](uint64_t i) {
    if (i - first_ >= held_) [[unlikely]]  // before the window too: the difference wraps
      Fill(i);
    return data_ + (i - first_) * size_;
  }
  // Entry i and how many entries follow it in the window (itself included), for the loops
  // that go through a whole table.
  const uint8_t* Span(uint64_t i, uint64_t* n) {
    const uint8_t* e = (*this)[i];
    *n = first_ + held_ - i;
    return e;
  }
  bool Failed() const { return failed_; }

 private:
  static constexpr uint64_t kWindow = 32 * 1024;
  [[gnu::noinline]] void Fill(uint64_t i) {
    first_ = i;
    held_ = std::max<uint64_t>(
        1, std::min<uint64_t>(kWindow / size_, t_.count - std::min(i, t_.count)));
    const size_t bytes = static_cast<size_t>(held_ * size_);
    if (i >= t_.count || !src_.Read(t_.entries + i * size_, bytes, &buf_)) {
      failed_ = true;
      buf_.assign(bytes, 0);
    }
    data_ = buf_.data();
  }
  Reader& src_;
  Table t_;
  uint64_t size_;
  std::vector<uint8_t> buf_;
  const uint8_t* data_ = nullptr;
  uint64_t first_ = 0, held_ = 0;
  bool failed_ = false;
};

// Cuts table t to `keep` entries taking `bytes` bytes: patches for the box's new size, its new
// count (where it has one) and a "free" box over the rest. False where the rest is too small
// for a box header (the table then stays whole).
bool CutTable(const Table& t, uint64_t keep, uint64_t bytes, std::vector<BytePatch>* patches) {
  const uint64_t size = t.box.header + t.fixed + bytes;
  if (size > t.box.size || t.box.size - size < 8 || t.box.size - size > UINT32_MAX) return false;
  const uint64_t rest = t.box.size - size;
  BytePatch head;
  if (t.box.header == 8) {
    head = {t.box.at, std::vector<uint8_t>(4)};
    PutBe32(head.bytes.data(), static_cast<uint32_t>(size));
  } else {
    head = {t.box.at + 8, std::vector<uint8_t>(8)};
    PutBe32(head.bytes.data(), static_cast<uint32_t>(size >> 32));
    PutBe32(head.bytes.data() + 4, static_cast<uint32_t>(size));
  }
  patches->push_back(std::move(head));
  if (t.fixed >= 8) {  // sdtp has no count
    BytePatch count{t.box.Body() + t.fixed - 4, std::vector<uint8_t>(4)};
    PutBe32(count.bytes.data(), static_cast<uint32_t>(keep));
    patches->push_back(std::move(count));
  }
  BytePatch free{t.box.at + size, std::vector<uint8_t>(8)};
  PutBe32(free.bytes.data(), static_cast<uint32_t>(rest));
  PutBe32(free.bytes.data() + 4, Type("free"));
  patches->push_back(std::move(free));
  return true;
}

// The sizes of a track's samples, from stsz (32 bits each, or one size for all) or stz2 (4, 8
// or 16 bits each); the table's entries are bytes for 4 and 8 bits.
struct Sizes {
  Table table;
  unsigned bits = 32;
  uint32_t constant = 0;
  uint32_t At(Cursor& c, uint64_t i) const {
    if (constant) return constant;
    switch (bits) {
      case 4:
        return (i & 1) ? *c[i / 2] & 15 : *c[i / 2] >> 4;
      case 8:
        return *c[i];
      case 16:
        return uint32_t(c[i][0]) << 8 | c[i][1];
      default:
        return Be32(c[i]);
    }
  }
};

// The sum of n sizes of `bytes` bytes each (big-endian) at e; *largest takes the largest.
template <unsigned bytes>
int64_t SumSizes(const uint8_t* e, uint64_t n, uint32_t* largest) {
  uint64_t total = 0;
  uint32_t most = *largest;
  for (uint64_t k = 0; k < n; ++k, e += bytes) {
    const uint32_t size = bytes == 4 ? Be32(e) : bytes == 2 ? uint32_t(e[0]) << 8 | e[1] : e[0];
    most = std::max(most, size);
    total += size;
  }
  *largest = most;
  return static_cast<int64_t>(total);
}

// FFmpeg's estimate of the frames that H.264 holds back for reordering (mov.c,
// mov_estimate_video_delay): the most times that any timestamp moves down a sorted window of
// the 17 before it.
class ReorderDepth {
 public:
  ReorderDepth() { std::fill(std::begin(buf_), std::end(buf_), INT64_MIN); }
  void Add(int64_t pts) {
    int j = start_;
    start_ = start_ + 1 == kWindow ? 0 : start_ + 1;
    buf_[j] = pts;
    int swaps = 0;
    while (j != start_) {
      int r = j == 0 ? kWindow - 1 : j - 1;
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

// The same count where no timestamp has a greater one more than kNear samples before it, as in
// every stream that a real encoder writes: the greater ones that a timestamp moves down past are
// then among the kNear before it, and the count is a fixed row of comparisons, without the
// window's moves and their mispredicted jumps. Far() tells when a timestamp had a greater one
// further back (then the count may be short, and FFmpeg's window must be run instead).
class NearReorderDepth {
 public:
  static constexpr int kNear = 4;  // as the comparisons below are written
  // The timestamps at times[0, n), with the kNear before them at times[-kNear, 0) (INT64_MIN
  // before the first).
  void Add(const int64_t* times, uint64_t n) {
    int depth = depth_;
    int64_t older = older_;
    bool far = false;
    for (uint64_t k = 0; k < n; ++k) {
      const int64_t* before = times + k;  // the kNear before are before[-kNear, 0)
      const int64_t t = before[0];
      const int greater = (before[-1] > t) + (before[-2] > t) + (before[-3] > t) + (before[-4] > t);
      far |= older > t;
      older = std::max(older, before[-kNear]);
      depth = std::max(depth, greater);
    }
    depth_ = depth;
    older_ = older;
    far_ |= far;
  }
  int Depth() const { return depth_; }
  bool Far() const { return far_; }

 private:
  int depth_ = 0;
  int64_t older_ = INT64_MIN;  // the greatest timestamp more than kNear before the next one
  bool far_ = false;
};

// The least of n times, n > 0.
int64_t LeastOf(const int64_t* t, uint64_t n) {
  int64_t a = t[0], b = t[n - 1];  // two chains of comparisons, which run side by side
  for (uint64_t k = 1; k + 1 < n; k += 2) {
    a = std::min(a, t[k]);
    b = std::min(b, t[k + 1]);
  }
  return std::min(a, b);
}

// One track read from its boxes, and what its cut changes.
class TrackPlan {
 public:
  TrackPlan(Reader& src, uint32_t movieScale) : src_(src), movieScale_(movieScale) {}

  // False where the track is left whole; else the patches that cut its tables are added and
  // its record is filled.
  bool Plan(const Box& trak, unsigned stream, std::vector<BytePatch>* patches, CutTrack* out);

 private:
  bool Read(const Box& trak);
  bool ReadEdits(const std::vector<Box>& trakBoxes);
  bool Walk();
  bool WalkTables();
  bool WalkReordered(bool near);
  int64_t DtsOf(uint64_t sample);
  bool Cut(std::vector<BytePatch>* patches);

  Reader& src_;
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
  uint64_t cutRun_ = 0;            // the stsc entry of the cut's last chunk
  uint64_t lastChunkSamples_ = 0;  // where the cut ends inside a chunk: the samples kept of it
  int64_t samplesLength_ = 0;      // the samples' durations summed
  int64_t cutStreamSize_ = 0, wholeStreamSize_ = 0;
  int cutDelay_ = -1, wholeDelay_ = -1;
  bool farReordered_ = false;  // the near count did not hold (NearReorderDepth)
};

bool TrackPlan::Read(const Box& trak) {
  auto trakBoxes = Children(src_, trak.Body(), trak.End());
  if (!trakBoxes) return false;
  auto tkhd = Only(*trakBoxes, Type("tkhd"));
  auto mdia = Only(*trakBoxes, Type("mdia"));
  std::vector<uint8_t> head;
  if (!tkhd || !mdia || !ReadBody(src_, *tkhd, 24, &head)) return false;
  trackId_ = Be32(&head[head[0] == 1 ? 20 : 12]);

  auto mdiaBoxes = Children(src_, mdia->Body(), mdia->End());
  if (!mdiaBoxes) return false;
  auto mdhd = Only(*mdiaBoxes, Type("mdhd"));
  auto hdlr = Only(*mdiaBoxes, Type("hdlr"));
  auto minf = Only(*mdiaBoxes, Type("minf"));
  if (!mdhd || !hdlr || !minf || !ReadBody(src_, *hdlr, 12, &head)) return false;
  handler_ = Be32(&head[8]);
  if (handler_ != Type("vide") && handler_ != Type("soun")) return false;
  if (!ReadBody(src_, *mdhd, 4, &head) || head[0] > 1 ||
      !ReadBody(src_, *mdhd, head[0] == 1 ? 32 : 20, &head))
    return false;
  const uint8_t* m = head.data();
  timeScale_ = Be32(m + (m[0] == 1 ? 20 : 12));
  const uint64_t duration = m[0] == 1 ? Be64(m + 24) : Be32(m + 16);
  if (timeScale_ == 0 || timeScale_ > INT32_MAX || duration > (uint64_t{1} << 62)) return false;
  mediaDuration_ = static_cast<int64_t>(duration);

  auto minfBoxes = Children(src_, minf->Body(), minf->End());
  if (!minfBoxes) return false;
  auto stbl = Only(*minfBoxes, Type("stbl"));
  if (!stbl) return false;
  auto boxes = Children(src_, stbl->Body(), stbl->End());
  if (!boxes) return false;

  // One sample description: FFmpeg splits tracks of several into pseudo streams.
  auto stsd = Only(*boxes, Type("stsd"));
  if (!stsd || !ReadBody(src_, *stsd, 8, &head) || Be32(&head[4]) != 1) return false;
  // Each table once: FFmpeg takes the first or the last of duplicates, table by table.
  auto table = [&](const char(&type)[5], uint64_t fixed, uint64_t size, std::optional<Table>* into,
                   bool required) {
    if (!Has(*boxes, Type(type))) return !required;
    auto b = Only(*boxes, Type(type));
    if (!b) return false;
    *into = ReadTable(src_, *b, fixed, size);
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
    sdtp_ = Table{*b, b->Body() + 4, b->BodySize() - 4, 4, 1};
  }
  const bool stco = Has(*boxes, Type("stco")), co64 = Has(*boxes, Type("co64"));
  if (stco == co64) return false;
  co64_ = co64;
  if (!table(co64 ? "co64" : "stco", 8, co64 ? 8 : 4, &stco_, true)) return false;

  const bool stsz = Has(*boxes, Type("stsz")), stz2 = Has(*boxes, Type("stz2"));
  if (stsz == stz2) return false;
  auto b = Only(*boxes, stsz ? Type("stsz") : Type("stz2"));
  if (!b || !ReadBody(src_, *b, 12, &head)) return false;
  Sizes s;
  s.constant = stsz ? Be32(&head[4]) : 0;  // one size for all samples: no table follows
  s.bits = stsz ? 32 : head[7];
  if (s.bits != 4 && s.bits != 8 && s.bits != 16 && s.bits != 32) return false;
  samples_ = Be32(&head[8]);
  const uint64_t entryBytes = s.bits >= 8 ? s.bits / 8 : 1;
  const uint64_t entries = s.bits == 4 ? (samples_ + 1) / 2 : samples_;
  s.table = Table{*b, b->Body() + 12, entries, 12, entryBytes};
  if (!s.constant && entries > (b->BodySize() - 12) / entryBytes) return false;
  sizes_ = s;
  return ReadEdits(*trakBoxes);
}

// Empty edits, then one edit of the media at rate 1: the plain kind that muxers write for a
// start delay or the priming samples of audio. Any other list is left to FFmpeg.
bool TrackPlan::ReadEdits(const std::vector<Box>& trakBoxes) {
  if (!Has(trakBoxes, Type("edts"))) return true;
  auto edts = Only(trakBoxes, Type("edts"));
  if (!edts) return false;
  auto edtsBoxes = Children(src_, edts->Body(), edts->End());
  if (!edtsBoxes) return false;
  if (!Has(*edtsBoxes, Type("elst"))) return true;
  auto elst = Only(*edtsBoxes, Type("elst"));
  constexpr uint64_t kMaxEdits = 16;
  std::vector<uint8_t> e;
  if (!elst || !ReadBody(src_, *elst, 8, &e)) return false;
  const unsigned version = e[0];
  const uint64_t entrySize = version == 1 ? 20 : 12;
  const uint64_t count = Be32(&e[4]);
  if (version > 1 || count > kMaxEdits || elst->BodySize() - 8 != count * entrySize) return false;
  if (count == 0) return true;
  // FFmpeg takes a movie time scale that is no positive 32-bit number for 1.
  if (movieScale_ == 0 || movieScale_ > INT32_MAX) return false;
  if (!ReadBody(src_, *elst, elst->BodySize(), &e)) return false;
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* p = &e[8 + i * entrySize];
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

int64_t TrackPlan::DtsOf(uint64_t n) {
  Cursor stts(src_, *stts_);
  int64_t dts = 0;
  for (uint64_t i = 0; i < stts_->count && n > 0; ++i) {
    const uint64_t take = std::min<uint64_t>(Be32(stts[i]), n);
    dts += static_cast<int64_t>(take) * Be32(stts[i] + 4);
    n -= take;
  }
  return dts;
}

// The whole tables, as FFmpeg's index builder goes through them (chunk by chunk, each of the
// samples that stsc gives it, in order), without a record per sample: where the cut ends and the
// sizes summed for the bit rates (Walk then adds, where the track has composition offsets, the
// reorder depth over the whole track and over the cut). Also checks that nothing past the cut
// reaches back into what FFmpeg derives from the first samples.
bool TrackPlan::WalkTables() {
  const Table& chunkTable = *stco_;
  Cursor stsc(src_, *stsc_), chunks(src_, chunkTable), stts(src_, *stts_);
  const uint64_t stscCount = stsc_->count, sttsCount = stts_->count;
  if (stscCount == 0 || chunkTable.count == 0 || sttsCount == 0 || samples_ == 0) return false;
  // stts: no zero counts (FFmpeg's walk would stall on one), no durations that it clips.
  uint64_t sttsSamples = 0;
  for (uint64_t i = 0; i < sttsCount; ++i) {
    const uint32_t count = Be32(stts[i]), delta = Be32(stts[i] + 4);
    if (count == 0 || delta > INT32_MAX) return false;
    sttsSamples += count;
    samplesLength_ += int64_t{count} * delta;
  }
  // FFmpeg's chunk-wise path for uncompressed sound.
  if (handler_ == Type("soun") && sttsCount == 1 && Be32(stts[0] + 4) == 1) return false;
  if (sttsSamples != samples_ || samples_ < kMinCutTrackSamples) return false;
  // FFmpeg allocates the whole index (and the composition offsets of each sample) at once: a
  // track whose index it could not allocate is not the same track cut.
  if (samples_ > kMaxFfmpegAllocation / sizeof(AVIndexEntry) / 2) return false;
  const bool video = handler_ == Type("vide");
  if (ctts_ && !video) {  // video's are checked as they are read, below
    Cursor ctts(src_, *ctts_);
    uint64_t valid = 0;
    bool odd = false;
    for (uint64_t i = 0, n = 0; i < ctts_->count; i += n) {
      const uint8_t* e = ctts.Span(i, &n);
      for (uint64_t k = 0; k < n; ++k, e += 8) {
        const int32_t count = static_cast<int32_t>(Be32(e));
        const int32_t offset = static_cast<int32_t>(Be32(e + 4));
        odd |= offset < 0 || offset >= kMaxCompositionOffset;
        valid += count > 0 ? static_cast<uint64_t>(count) : 0;
      }
    }
    if (odd) return false;
    if (valid < samples_ || ctts.Failed()) return false;  // FFmpeg gives the rest no offset
  }
  // Key frames: every sample where there is no stss; FFmpeg marks none where it is empty.
  std::optional<Cursor> stss;
  if (stss_) {
    stss.emplace(src_, *stss_);
    if (stss_->count == 0 || Be32((*stss)[0]) != 1) return false;
  }

  // Chunks: the samples that each holds, run by run of stsc. The cut ends with the chunk that
  // reaches kCutSamples; where chunks are long (a track on its own, one chunk a second), it
  // ends inside that chunk, which the view then declares shorter.
  // stsc: first chunks ascending from 1 up to the last chunk, at least one sample each, the one
  // description.
  if (Be32(stsc[0]) != 1) return false;
  uint64_t sample = 0;
  // The run of entry `run`, from its first chunk up to the next entry's; false where FFmpeg
  // would not read it as it is.
  auto chunkRun = [&](uint64_t run, uint64_t first, uint64_t perChunk, uint64_t end) {
    if (end <= first || end > chunkTable.count) return false;
    if (cutSamples_ == 0 && sample + (end - first) * perChunk >= kCutSamples) [[unlikely]] {
      const uint64_t more = (kCutSamples - sample + perChunk - 1) / perChunk;
      cutChunks_ = first + more;
      cutSamples_ = sample + more * perChunk;
      cutRun_ = run;
      if (cutSamples_ > kCutSamples * 2) {
        lastChunkSamples_ = kCutSamples - (sample + (more - 1) * perChunk);
        cutSamples_ = kCutSamples;
      }
    }
    sample += (end - first) * perChunk;
    return sample <= samples_;  // FFmpeg: "wrong sample count"
  };
  // Each run ends where the next begins: entry i's run is taken once entry i + 1 is read.
  uint64_t first = 0, perChunk = 0;
  for (uint64_t i = 0, n = 0; i < stscCount; i += n) {
    const uint8_t* e = stsc.Span(i, &n);
    for (uint64_t k = 0; k < n; ++k, e += 12) {
      const uint64_t next = Be32(e) - 1;
      if (i + k > 0 && !chunkRun(i + k - 1, first, perChunk, next)) return false;
      first = next;
      perChunk = Be32(e + 4);
      if (perChunk < 1 || Be32(e + 8) != 1) return false;
    }
  }
  if (!chunkRun(stscCount - 1, first, perChunk, chunkTable.count)) return false;
  if (sample != samples_ || cutSamples_ == 0 || cutSamples_ * 2 > samples_) return false;
  // 64-bit offsets past any file would overflow FFmpeg's positions (it stops its index there).
  if (co64_) {
    uint64_t largestOffset = 0;
    for (uint64_t i = 0, n = 0; i < chunkTable.count; i += n) {
      const uint8_t* e = chunks.Span(i, &n);
      for (uint64_t k = 0; k < n; ++k) largestOffset = std::max(largestOffset, Be64(e + 8 * k));
    }
    if (largestOffset > (uint64_t{1} << 62)) return false;
  }

  // Sizes: FFmpeg stops at one above 2^30.
  Cursor sizes(src_, sizes_->table);
  uint32_t largest = 0;
  auto sum = [&](uint64_t from, uint64_t to) {
    int64_t total = 0;
    if (sizes_->constant) {
      largest = sizes_->constant;
      return static_cast<int64_t>(to - from) * sizes_->constant;
    }
    if (sizes_->bits == 4) {
      for (uint64_t i = from; i < to; ++i) {
        const uint32_t size = sizes_->At(sizes, i);
        largest = std::max(largest, size);
        total += size;
      }
      return total;
    }
    for (uint64_t i = from, n = 0; i < to; i += n) {
      const uint8_t* e = sizes.Span(i, &n);
      n = std::min(n, to - i);
      total += sizes_->bits == 32   ? SumSizes<4>(e, n, &largest)
               : sizes_->bits == 16 ? SumSizes<2>(e, n, &largest)
                                    : SumSizes<1>(e, n, &largest);
    }
    return total;
  };
  cutStreamSize_ = sum(0, cutSamples_);
  wholeStreamSize_ = cutStreamSize_ + sum(cutSamples_, samples_);
  if (largest > 0x3FFFFFFF) return false;
  if (stsc.Failed() || chunks.Failed() || stts.Failed() || sizes.Failed() ||
      (stss && stss->Failed()))
    return false;

  if (edited_) {
    // FFmpeg looks at the samples up to the edit's start (a second before it for sound): the
    // cut holds them, and for video the edit starts at the first key frame, the first sample.
    if (DtsOf(cutSamples_) <= editTime_ + timeScale_) return false;
    if (video) {
      const uint64_t secondKey = stss ? (stss_->count > 1 ? Be32((*stss)[1]) - 1 : 0) : 1;
      if (secondKey > 0 && DtsOf(secondKey) <= editTime_) return false;
      // Partial sync samples and random-access groups mark key frames too, where it ends.
      if (ctts_ && (stps_ || syncGroups_)) return false;
    }
  }
  return true;
}

// The tables' windows are let go before the walk of the presentation times takes its own: the
// same memory serves both.
bool TrackPlan::Walk() {
  if (!WalkTables()) return false;
  // Timestamps that a greater one precedes from far back are counted as FFmpeg's window does.
  if (handler_ == Type("vide") && ctts_)
    return WalkReordered(true) || (farReordered_ && WalkReordered(false));
  return true;
}

// The presentation times of video with composition offsets, sample by sample: FFmpeg's reorder
// depth, over the samples that its edit handling keeps (up to the second key frame whose
// presentation reaches the edit's end), and the least presentation inside the edit, each over
// the whole track and over the cut. The times are made a block at a time, and each question
// asked of the block in a loop of its own: the edit's end only at the key frames, which stss
// lists (every sample where there is none).
bool TrackPlan::WalkReordered(bool near) {
  Cursor stts(src_, *stts_), ctts(src_, *ctts_);
  cutDelay_ = -1;
  std::optional<Cursor> stss;
  if (stss_) stss.emplace(src_, *stss_);
  const int64_t editEnd = editTime_ + editDuration_;
  ReorderDepth depth;
  NearReorderDepth nearDepth;
  auto depthNow = [&] { return near ? nearDepth.Depth() : depth.Depth(); };
  int64_t least = INT64_MAX, leastInCut = INT64_MAX;
  bool keyAfterEdit = false, ended = false;
  uint64_t sttsIndex = 0, sttsLeft = Be32(stts[0]), stssIndex = 0;
  uint32_t delta = Be32(stts[0] + 4);
  int64_t dts = 0;
  uint64_t nextKey = stss ? Be32((*stss)[0]) : 0;  // counted from 1, as stss does
  uint64_t i = 0;                                  // the sample
  uint64_t covered = 0;  // samples that the offsets give one (FFmpeg gives the rest none)
  uint64_t entry = 0;    // the next entry of ctts
  uint64_t left = 0;     // samples of the last entry read that are still to come
  int64_t offset = 0;    // its offset

  constexpr uint64_t kBlock = 512;
  constexpr int kNear = NearReorderDepth::kNear;
  // The block's times after the last kNear of the block before.
  int64_t times[kNear + kBlock];
  std::fill(times, times + kNear, INT64_MIN);
  int64_t* const pts = times + kNear;
  uint32_t durations[kBlock];
  for (uint64_t kept = 0; i < samples_ && !ended;) {
    if (kept > 0) std::copy(pts + kept - kNear, pts + kept, times);
    // A block ends where the cut does, for the values over the cut.
    const uint64_t want = std::min(kBlock, (i < cutSamples_ ? cutSamples_ : samples_) - i);
    uint64_t n = 0;
    // The times of the next `take` samples, all of one entry.
    auto emit = [&](uint64_t take) {
      if (take == 1 && sttsLeft > 1) {  // most entries, where B-frames alternate with others
        pts[n] = dts + offset;
        durations[n++] = delta;
        dts += delta;
        --sttsLeft;
        return;
      }
      if (sttsLeft > take) {  // all inside one run of durations
        for (uint64_t t = 0; t < take; ++t) {
          pts[n + t] = dts + offset + static_cast<int64_t>(t * delta);
          durations[n + t] = delta;
        }
        n += take;
        dts += static_cast<int64_t>(take * delta);
        sttsLeft -= take;
        return;
      }
      for (const uint64_t end = n + take; n < end; ++n) {
        pts[n] = dts + offset;
        durations[n] = delta;
        dts += delta;
        if (--sttsLeft == 0 && sttsIndex + 1 < stts_->count) {
          ++sttsIndex;
          sttsLeft = Be32(stts[sttsIndex]);
          delta = Be32(stts[sttsIndex] + 4);
        }
      }
    };
    if (left > 0) {  // the rest of the entry that the last block ended inside
      const uint64_t take = std::min(left, want);
      left -= take;
      emit(take);
    }
    while (n < want && entry < ctts_->count) {
      uint64_t span = 0;
      const uint8_t* e = ctts.Span(entry, &span);
      for (const uint64_t last = entry + span; n < want && entry < last;) {
        // Entries of one sample each inside one run of durations, most of a track with
        // B-frames, in a loop of their own.
        const uint64_t most = std::min({last - entry, want - n, sttsLeft > 1 ? sttsLeft - 1 : 0});
        uint64_t k = 0;
        for (int64_t time = dts; k < most; ++k, time += delta) {
          const uint8_t* p = e + 8 * k;
          const int64_t off = static_cast<int32_t>(Be32(p + 4));
          if (Be32(p) != 1 || off < 0 || off >= kMaxCompositionOffset) break;
          pts[n + k] = time + off;
          durations[n + k] = delta;
        }
        n += k;
        entry += k;
        e += 8 * k;
        covered += k;
        dts += static_cast<int64_t>(k * delta);
        sttsLeft -= k;
        if (n == want || entry == last) break;
        // Any other entry.
        const int32_t count = static_cast<int32_t>(Be32(e));
        offset = static_cast<int32_t>(Be32(e + 4));
        ++entry;
        e += 8;
        // FFmpeg shifts every timestamp for a negative offset, and drops huge ones.
        if (offset < 0 || offset >= kMaxCompositionOffset) return false;
        // Entries of no samples are skipped, as FFmpeg does.
        if (count <= 0) continue;
        covered += static_cast<uint64_t>(count);
        const uint64_t take = std::min<uint64_t>(static_cast<uint64_t>(count), want - n);
        left = static_cast<uint64_t>(count) - take;
        emit(take);
      }
    }
    if (n == 0) break;  // the offsets give no more samples
    kept = n;           // the block's samples up to where the edit's handling ends
    if (edited_) {
      // A key frame whose presentation reaches the edit's end; the walk ends with the second.
      auto ends = [&](uint64_t k) {
        // The last sample lasts as long as the edit in FFmpeg's handling.
        const int64_t frameDuration = i + k + 1 < samples_ ? durations[k] : editDuration_;
        if (pts[k] + frameDuration < editEnd) return false;
        ended = keyAfterEdit;
        keyAfterEdit = true;
        return ended;
      };
      if (!stss) {
        for (uint64_t k = 0; k < n; ++k)
          if (ends(k)) {
            kept = k + 1;
            break;
          }
      } else {
        // The key frames are taken in order: one listed out of order is never reached.
        for (uint64_t after = i; nextKey > after && nextKey <= i + n;) {
          const uint64_t k = nextKey - 1 - i;
          after = nextKey;
          nextKey = ++stssIndex < stss_->count ? Be32((*stss)[stssIndex]) : 0;
          if (ends(k)) {
            kept = k + 1;
            break;
          }
        }
      }
      // Past the first blocks no time is below the least so far: the block's least tells.
      if (LeastOf(pts, kept) < std::min(least, editEnd))
        for (uint64_t k = 0; k < kept; ++k) {
          const bool inside = pts[k] >= editTime_ && pts[k] < editEnd;
          least = std::min(least, inside ? pts[k] : INT64_MAX);
        }
    }
    if (near)
      nearDepth.Add(pts, kept);
    else
      for (uint64_t k = 0; k < kept; ++k) depth.Add(pts[k]);
    i += kept;
    if (i == cutSamples_) {
      cutDelay_ = depthNow();
      leastInCut = least;
    }
  }
  // The offsets of the entries not reached are checked, and their samples counted, all the same.
  for (uint64_t n = 0; entry < ctts_->count; entry += n) {
    const uint8_t* e = ctts.Span(entry, &n);
    for (uint64_t k = 0; k < n; ++k, e += 8) {
      const int32_t count = static_cast<int32_t>(Be32(e));
      const int32_t off = static_cast<int32_t>(Be32(e + 4));
      if (off < 0 || off >= kMaxCompositionOffset) return false;
      covered += count > 0 ? static_cast<uint64_t>(count) : 0;
    }
  }
  if (covered < samples_) return false;
  if (near && nearDepth.Far()) {
    farReordered_ = true;
    return false;
  }
  if (cutDelay_ < 0) {  // the edit ended inside the cut
    cutDelay_ = depthNow();
    leastInCut = least;
  }
  wholeDelay_ = depthNow();
  return least == leastInCut && !stts.Failed() && !ctts.Failed() && !(stss && stss->Failed());
}

// The chunk offsets (and the chunks' samples) must be cut for FFmpeg's index to end where the
// cut does; the other tables need not be, and are where their boxes leave room for a free box.
bool TrackPlan::Cut(std::vector<BytePatch>* patches) {
  if (cutChunks_ < stco_->count &&
      !CutTable(*stco_, cutChunks_, cutChunks_ * (co64_ ? 8 : 4), patches))
    return false;
  Cursor stsc(src_, *stsc_);
  if (lastChunkSamples_ == 0) {
    if (cutRun_ + 1 < stsc_->count) CutTable(*stsc_, cutRun_ + 1, (cutRun_ + 1) * 12, patches);
  } else if (Be32(stsc[cutRun_]) == cutChunks_) {
    // The last chunk starts its run: the run, the last entry kept, holds fewer samples.
    if (cutRun_ + 1 < stsc_->count && !CutTable(*stsc_, cutRun_ + 1, (cutRun_ + 1) * 12, patches))
      return false;
    BytePatch count{stsc_->entries + 12 * cutRun_ + 4, std::vector<uint8_t>(4)};
    PutBe32(count.bytes.data(), static_cast<uint32_t>(lastChunkSamples_));
    patches->push_back(std::move(count));
  } else {
    // A run of its own for the last chunk, in place of the first entry cut off.
    if (cutRun_ + 2 >= stsc_->count || !CutTable(*stsc_, cutRun_ + 2, (cutRun_ + 2) * 12, patches))
      return false;
    BytePatch entry{stsc_->entries + 12 * (cutRun_ + 1), std::vector<uint8_t>(12)};
    PutBe32(entry.bytes.data(), static_cast<uint32_t>(cutChunks_));
    PutBe32(entry.bytes.data() + 4, static_cast<uint32_t>(lastChunkSamples_));
    PutBe32(entry.bytes.data() + 8, 1);
    patches->push_back(std::move(entry));
  }
  if (sizes_->constant) {
    BytePatch count{sizes_->table.box.Body() + 8, std::vector<uint8_t>(4)};
    PutBe32(count.bytes.data(), static_cast<uint32_t>(cutSamples_));
    patches->push_back(std::move(count));
  } else {
    CutTable(sizes_->table, cutSamples_, (cutSamples_ * sizes_->bits + 7) / 8, patches);
  }
  if (ctts_) {
    Cursor ctts(src_, *ctts_);
    uint64_t keep = 0, covered = 0;
    while (keep < ctts_->count && covered < cutSamples_) {
      const int32_t count = static_cast<int32_t>(Be32(ctts[keep]));
      if (count > 0) covered += static_cast<uint64_t>(count);
      ++keep;
    }
    // FFmpeg's shift for negative offsets looks at all but the last two entries: none here.
    if (keep < ctts_->count) CutTable(*ctts_, keep, keep * 8, patches);
  }
  for (std::optional<Table>* t : {&stss_, &stps_}) {
    if (!*t || (*t)->count == 0) continue;
    Cursor c(src_, **t);
    uint64_t keep = 1;  // an empty stss would mean "no key frames"
    while (keep < (*t)->count && Be32(c[keep]) <= cutSamples_) ++keep;
    if (keep < (*t)->count) CutTable(**t, keep, keep * 4, patches);
  }
  if (sdtp_ && sdtp_->count > cutSamples_) CutTable(*sdtp_, cutSamples_, cutSamples_, patches);
  return true;
}

bool TrackPlan::Plan(const Box& trak, unsigned stream, std::vector<BytePatch>* patches,
                     CutTrack* out) {
  if (!Read(trak) || !Walk()) return false;
  // FFmpeg's rate from its index: the stream's bytes over its length before the edits, the
  // length being the media header's, or the samples' durations where those are shorter.
  const int64_t length = samplesLength_ ? std::min(mediaDuration_, samplesLength_) : mediaDuration_;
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
  out->oneSampleSize = sizes_->constant != 0;
  return Cut(patches);
}

}  // namespace

bool PlanMovieCut(io::ByteSource& file, MovieCut* out) {
  *out = MovieCut{};
  Reader src(file);
  const int64_t fileSize = file.Size();
  if (fileSize <= 0) return false;
  // The top-level boxes up to the first "moov", which FFmpeg reads (it skips later ones).
  auto top = Children(src, 0, static_cast<uint64_t>(fileSize));
  std::optional<Box> moov;
  if (top) {
    for (const Box& b : *top) {
      if (b.type == Type("moof")) return false;  // fragments: the movie box indexes none
      if (b.type == Type("moov")) {
        moov = b;
        break;
      }
    }
  } else {
    // A file cut short after its movie box: FFmpeg reads the boxes up to there.
    std::vector<uint8_t> head;
    for (uint64_t pos = 0, n = 0; n < kMaxChildren && src.Read(pos, 8, &head); ++n) {
      const uint64_t size = Be32(&head[0]);
      if (Be32(&head[4]) == Type("moov")) {
        if (size >= 8 && size <= static_cast<uint64_t>(fileSize) - pos)
          moov = Box{Type("moov"), pos, 8, size};
        break;
      }
      if (size < 8 || Be32(&head[4]) == Type("moof")) return false;
      pos += size;
    }
  }
  if (!moov || moov->size > kMaxMovieBox) return false;
  if (moov->size <= kHeldMovieBox)
    src.Hold(moov->at, static_cast<size_t>(moov->size));
  else
    src.ReadAhead(moov->at, moov->End());
  auto boxes = Children(src, moov->Body(), moov->End());
  if (!boxes) return false;
  // Fragments, a compressed movie.
  if (Has(*boxes, Type("mvex")) || Has(*boxes, Type("cmov"))) return false;
  auto mvhd = Only(*boxes, Type("mvhd"));
  std::vector<uint8_t> head;
  if (!mvhd || !ReadBody(src, *mvhd, 4, &head) ||
      !ReadBody(src, *mvhd, head[0] == 1 ? 24 : 16, &head))
    return false;
  const uint32_t movieScale = Be32(&head[head[0] == 1 ? 20 : 12]);

  std::vector<Box> traks;
  for (const Box& b : *boxes)
    if (b.type == Type("trak")) traks.push_back(b);
  // Chapter tracks: FFmpeg reads every sample of those.
  for (const Box& trak : traks) {
    auto trakBoxes = Children(src, trak.Body(), trak.End());
    if (!trakBoxes) return false;
    if (!Has(*trakBoxes, Type("tref"))) continue;
    auto tref = Only(*trakBoxes, Type("tref"));
    if (!tref) return false;
    auto refs = Children(src, tref->Body(), tref->End());
    if (!refs || Has(*refs, Type("chap"))) return false;
  }
  out->traks = static_cast<unsigned>(traks.size());
  for (unsigned i = 0; i < traks.size(); ++i) {
    TrackPlan plan(src, movieScale);
    CutTrack track;
    std::vector<BytePatch> patches;
    if (!plan.Plan(traks[i], i, &patches, &track)) continue;
    out->tracks.push_back(track);
    for (BytePatch& p : patches) out->patches.push_back(std::move(p));
  }
  std::sort(out->patches.begin(), out->patches.end(),
            [](const BytePatch& a, const BytePatch& b) { return a.offset < b.offset; });
  return !out->tracks.empty();
}

bool ApplyMovieCut(const MovieCut& cut, AVFormatContext& ctx) {
  if (ctx.nb_streams != cut.traks) return false;
  for (const CutTrack& t : cut.tracks) {
    AVStream& st = *ctx.streams[t.stream];
    if (st.id != static_cast<int>(t.trackId)) return false;
    AVCodecParameters& par = *st.codecpar;
    // A sample size that the description gives (uncompressed and ADPCM sound) is checked
    // against each chunk by FFmpeg, and may replace the table's past the cut.
    if (t.oneSampleSize && av_get_bits_per_sample(par.codec_id) >= 8) return false;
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
