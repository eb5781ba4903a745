#include "backends/ffmpeg/avi_index.h"

extern "C" {
#include <libavutil/mathematics.h>
}

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/dshow/filter_base.h"

namespace mp::ffmpeg {

namespace {

uint16_t Le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t Le64(const uint8_t* p) {
  return uint64_t(Le32(p)) | uint64_t(Le32(p + 4)) << 32;
}
// A 32-bit little-endian word that FFmpeg reads in place of the file's own.
BytePatch Word(uint64_t offset, uint32_t value) {
  return {offset,
          {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
           static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)}};
}

// The header list holds the stream lists and their super indexes: a few kilobytes.
constexpr size_t kMaxHeaderList = 1 << 20;
// Standard indexes named by one super index, and by all of them: an OpenDML muxer names one
// per gigabyte of a stream.
constexpr uint32_t kMaxSuperEntries = 4096;
constexpr size_t kMaxIndexes = 16384;
// Chunks of one stream (FFmpeg's own index of so many takes 200 MB), and of all streams.
constexpr int64_t kMaxStreamEntries = int64_t{8} << 20;
constexpr int64_t kMaxEntries = int64_t{16} << 20;
// Windows of the interleaving check, of all streams together (a few megabytes).
constexpr int64_t kMaxWindows = int64_t{1} << 20;
// The cut keeps the chunks of the first 8 MB of the data: far more than the probe reads after
// the open (a megabyte, 64 packets; a file whose packets FFmpeg must analyse is opened as it
// is); it is made only where it keeps at least the first 4 MB and saves at least half of the
// entries, and this many.
constexpr int64_t kCutBytes = int64_t{8} << 20;
constexpr int64_t kMinCutReach = int64_t{4} << 20;
constexpr int64_t kMinSaving = 1024;
// Entries read at once.
constexpr size_t kBlockEntries = 8192;

constexpr uint32_t kMustUseIndex = 0x20;  // avih dwFlags: AVIF_MUSTUSEINDEX
// The largest entry size that FFmpeg's index holds as it is (a signed field of 30 bits).
constexpr int kMaxSize = 0x1FFFFFFF;

// The stream that an index's chunk id ("00dc", "01wb") names, as FFmpeg reads it.
int StreamOfChunkId(uint32_t id) {
  return (static_cast<int>(id & 0xFF) - '0') * 10 + (static_cast<int>(id >> 8 & 0xFF) - '0');
}

bool ReadExactly(io::ByteSource& src, uint64_t offset, size_t size, std::vector<uint8_t>* buf) {
  return ReadAt(src, offset, size, buf);
}

// Reads the entries of one standard index in blocks: calls each(pos, size word) for the first
// `count` of them; false when the bytes cannot be read or each says stop.
template <typename Each>
bool ForEachEntry(io::ByteSource& src, const AviIndexCut::Index& index, uint64_t base,
                  uint32_t count, std::vector<uint8_t>& buf, Each&& each) {
  const uint64_t first = index.chunk + 8 + 24;
  for (uint32_t done = 0; done < count;) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count - done, kBlockEntries));
    if (!ReadExactly(src, first + uint64_t{done} * 8, size_t{n} * 8, &buf)) return false;
    for (uint32_t k = 0; k < n; ++k) {
      const uint8_t* e = buf.data() + size_t{k} * 8;
      if (!each(int64_t(Le32(e)) + static_cast<int64_t>(base) - 8, Le32(e + 4))) return false;
    }
    done += n;
  }
  return true;
}

// The head of a standard index as FFmpeg checks it; false where FFmpeg would reject or mend it.
bool ReadStandardIndex(io::ByteSource& src, uint64_t chunk, int stream, int64_t fileSize,
                       uint32_t* entries, uint64_t* base) {
  std::vector<uint8_t> h;
  if (chunk > static_cast<uint64_t>(INT64_MAX) - 64 || !ReadExactly(src, chunk, 32, &h))
    return false;
  if (h[0] != 'i' || h[1] != 'x') return false;
  const uint32_t size = Le32(&h[4]);
  const uint8_t* b = &h[8];
  *entries = Le32(b + 4);
  *base = Le64(b + 12);
  if (Le16(b) != 2 || b[2] != 0 || b[3] != 1) return false;  // 2 longs, chunks, no fields
  if (StreamOfChunkId(Le32(b + 8)) != stream) return false;
  if (*entries > INT32_MAX || *base < 8 || *base >= static_cast<uint64_t>(fileSize)) return false;
  const uint64_t bytes = 24 + uint64_t{*entries} * 8;
  return bytes <= size && chunk + 8 + bytes <= static_cast<uint64_t>(fileSize);
}

}  // namespace

namespace {
std::atomic<bool> allowCut{true};
}  // namespace

void AllowAviIndexCut(bool allow) {
  allowCut = allow;
}
bool AviIndexCutAllowed() {
  return allowCut;
}

namespace {

// The old index of a file without OpenDML indexes, found where FFmpeg looks for it (after the
// data list, among the chunks there), and the cut of it: the entries of chunks less than
// kCutBytes into the data, the rest of the chunk shown as JUNK. Only where nothing that FFmpeg
// would read follows the index: it stops at the JUNK.
bool PlanOldIndexCut(io::ByteSource& src, int64_t fileSize, uint64_t movi, uint64_t moviEnd,
                     AviIndexCut* cut) {
  if (moviEnd == 0) return false;
  std::vector<uint8_t> h;
  uint64_t pos = moviEnd, body = 0;
  uint32_t size = 0;
  for (int chunk = 0; chunk < 16 && pos + 8 <= static_cast<uint64_t>(fileSize); ++chunk) {
    if (!ReadExactly(src, pos, 8, &h)) return false;
    size = Le32(&h[4]);
    if (Le32(&h[0]) == Fourcc("idx1")) {
      body = pos + 8;
      break;
    }
    pos += 8 + uint64_t{size} + (size & 1);
  }
  if (body == 0 || size / 16 == 0 || size / 16 > static_cast<uint32_t>(kMaxEntries) ||
      body + size > static_cast<uint64_t>(fileSize))
    return false;
  const uint64_t after = body + size + (size & 1);
  if (after + 8 <= static_cast<uint64_t>(fileSize)) {
    if (!ReadExactly(src, after, 8, &h)) return false;
    if (Le32(&h[0]) == Fourcc("LIST") || Le32(&h[0]) == Fourcc("idx1")) return false;
  }
  const uint32_t entries = size / 16;
  std::vector<uint8_t> buf;
  uint32_t n = 0;
  for (uint32_t done = 0; done < entries && n == done;) {
    const uint32_t count = std::min<uint32_t>(entries - done, kBlockEntries);
    if (!ReadExactly(src, body + uint64_t{done} * 16, size_t{count} * 16, &buf)) return false;
    for (uint32_t k = 0; k < count && Le32(&buf[size_t{k} * 16 + 8]) < kCutBytes; ++k) ++n;
    done += count;
  }
  if (n < 16 || entries - n < kMinSaving || n > entries / 2) return false;
  cut->movi = movi;
  cut->oldBody = body;
  cut->oldEntries = entries;
  cut->oldCut = n;
  cut->patches.push_back(Word(body - 4, n * 16));
  cut->patches.push_back(Word(body + uint64_t{n} * 16, Fourcc("JUNK")));
  cut->patches.push_back(Word(body + uint64_t{n} * 16 + 4, size - n * 16 - 8));
  return true;
}

}  // namespace

bool PlanAviIndexCut(io::ByteSource& src, int64_t fileSize, AviIndexCut* cut) {
  *cut = {};
  cut->fileSize = fileSize;
  if (fileSize <= kMinAviCutBytes) return false;
  std::vector<uint8_t> h;
  if (!ReadExactly(src, 0, 24, &h) || Le32(&h[0]) != Fourcc("RIFF") ||
      Le32(&h[8]) != Fourcc("AVI ") || Le32(&h[12]) != Fourcc("LIST") ||
      Le32(&h[20]) != Fourcc("hdrl"))
    return false;
  if (8 + uint64_t{Le32(&h[4])} > static_cast<uint64_t>(fileSize)) return false;  // cut short
  const uint32_t listSize = Le32(&h[16]);
  if (listSize < 4 || listSize > kMaxHeaderList) return false;
  std::vector<uint8_t> list;
  if (!ReadExactly(src, 24, listSize - 4, &list)) return false;

  // The header list: avih, then a strl list per stream (strh, strf, indx, ...).
  bool mainHeader = false;
  for (size_t pos = 0; pos + 8 <= list.size();) {
    const uint32_t id = Le32(&list[pos]);
    const size_t size = Le32(&list[pos + 4]);
    const size_t body = pos + 8;
    if (size > list.size() - body) return false;
    if (id == Fourcc("avih") && size >= 16) {
      cut->mainFlags = Le32(&list[body + 12]);
      mainHeader = true;
    } else if (id == Fourcc("amvh")) {
      return false;
    } else if (id == Fourcc("LIST") && size >= 4 && Le32(&list[body]) == Fourcc("strl")) {
      AviIndexCut::Stream s;
      bool header = false, super = false;
      for (size_t p = body + 4; p + 8 <= body + size;) {
        const uint32_t sid = Le32(&list[p]);
        const size_t ssize = Le32(&list[p + 4]);
        const size_t sbody = p + 8;
        if (ssize > body + size - sbody) return false;
        const uint8_t* b = &list[sbody];
        if (sid == Fourcc("strh")) {
          if (header || ssize < 48) return false;
          header = true;
          s.type = Le32(b);
          s.handler = Le32(b + 4);
          s.scale = Le32(b + 20);
          s.rate = Le32(b + 24);
          s.start = Le32(b + 28);
          s.sampleSize = static_cast<int32_t>(Le32(b + 44));
        } else if (sid == Fourcc("indx")) {
          if (!header || super || ssize < 24) return false;
          super = true;
          s.superBody = 24 + sbody;
          const uint32_t entries = Le32(b + 4);
          // Indexes of indexes, whole chunks, of this stream, on a base inside the file.
          if (b[2] != 0 || b[3] != 0 || entries == 0 || entries > kMaxSuperEntries ||
              entries > (ssize - 24) / 16 ||
              StreamOfChunkId(Le32(b + 8)) != static_cast<int>(cut->streams.size()) ||
              Le64(b + 12) >= static_cast<uint64_t>(fileSize))
            return false;
          for (uint32_t k = 0; k < entries; ++k) {
            const uint64_t chunk = Le64(b + 24 + size_t{k} * 16);
            if (chunk > static_cast<uint64_t>(INT64_MAX) - 8) return false;
            s.indexes.push_back({chunk, 0});
          }
        }
        p = sbody + ssize + (ssize & 1);
      }
      if (!header || s.scale == 0 || s.rate == 0) return false;
      if (!cut->streams.empty() && super != !cut->old) return false;  // some have, some not
      cut->old = !super;
      if (s.type != Fourcc("vids") && s.type != Fourcc("auds")) return false;
      cut->streams.push_back(std::move(s));
      if (cut->streams.size() > 99) return false;
    }
    pos = body + size + (size & 1);
  }
  if (!mainHeader || cut->streams.empty() || (cut->mainFlags & kMustUseIndex)) return false;

  // The data list follows the header list and what lies between (INFO, JUNK).
  uint64_t movi = 0, moviEnd = 0;
  uint64_t pos = 12 + 8 + uint64_t{listSize} + (listSize & 1);
  for (int chunk = 0; chunk < 64 && ReadExactly(src, pos, 12, &h); ++chunk) {
    const uint32_t size = Le32(&h[4]);
    if (Le32(&h[0]) == Fourcc("LIST") && Le32(&h[8]) == Fourcc("movi")) {
      movi = pos + 8;
      moviEnd = size ? movi + size + (size & 1) : 0;
      break;
    }
    pos += 8 + uint64_t{size} + (size & 1);
  }
  if (movi == 0) return false;
  if (cut->old) return PlanOldIndexCut(src, fileSize, movi, moviEnd, cut);

  // The heads of the standard indexes, and where the cut falls: before the first chunk that a
  // stream's second standard index lists, at most kCutBytes into the data.
  size_t indexes = 0;
  int64_t total = 0;
  int64_t cutEnd = static_cast<int64_t>(movi) + kCutBytes;
  std::vector<uint8_t> buf;
  for (size_t i = 0; i < cut->streams.size(); ++i) {
    AviIndexCut::Stream& s = cut->streams[i];
    indexes += s.indexes.size();
    if (indexes > kMaxIndexes) return false;
    int64_t entries = 0;
    for (size_t k = 0; k < s.indexes.size(); ++k) {
      uint64_t base = 0;
      if (!ReadStandardIndex(src, s.indexes[k].chunk, static_cast<int>(i), fileSize,
                             &s.indexes[k].entries, &base))
        return false;
      entries += s.indexes[k].entries;
      if (k == 1 && s.indexes[k].entries > 0)
        ForEachEntry(src, s.indexes[k], base, 1, buf, [&](int64_t p, uint32_t) {
          cutEnd = std::min(cutEnd, p);
          return true;
        });
    }
    if (entries > kMaxStreamEntries) return false;
    total += entries;
  }
  if (total > kMaxEntries) return false;
  if (cutEnd < static_cast<int64_t>(movi) + kMinCutReach) return false;
  int64_t kept = 0;
  for (size_t i = 0; i < cut->streams.size(); ++i) {
    AviIndexCut::Stream& s = cut->streams[i];
    uint64_t base = 0;
    uint32_t entries = 0;
    ReadStandardIndex(src, s.indexes[0].chunk, static_cast<int>(i), fileSize, &entries, &base);
    uint32_t n = 0;
    ForEachEntry(src, s.indexes[0], base, entries, buf, [&](int64_t p, uint32_t) {
      if (p >= cutEnd) return false;
      ++n;
      return true;
    });
    if (n < 2) return false;
    s.cutEntries = n;
    kept += n;
  }
  if (total - kept < kMinSaving || kept > total / 2) return false;
  for (const AviIndexCut::Stream& s : cut->streams) {
    if (s.indexes.size() != 1) cut->patches.push_back(Word(s.superBody + 4, 1));
    if (s.cutEntries != s.indexes[0].entries)
      cut->patches.push_back(Word(s.indexes[0].chunk + 8 + 4, s.cutEntries));
  }
  std::sort(cut->patches.begin(), cut->patches.end(),
            [](const BytePatch& a, const BytePatch& b) { return a.offset < b.offset; });
  cut->cutEnd = static_cast<uint64_t>(cutEnd);
  cut->movi = movi;
  return true;
}

namespace {

// How FFmpeg counts the time of a stream's chunks in its index: in bytes where the stream has
// a sample size, in blocks where an audio stream has a block alignment, else one a chunk.
struct ChunkTime {
  int sampleSize = 0;  // FFmpeg's final one
  int blockAlign = 0;
  int64_t start = 0;  // the first chunk's time

  int64_t Of(int len) const {
    if (sampleSize) return len;
    if (blockAlign)
      return len > 0 && len <= blockAlign ? 1 : (len + int64_t{blockAlign} - 1) / blockAlign;
    return 1;
  }
};

// The chunk time that FFmpeg's demuxer gives a stream from its headers (avidec.c: strh, strf).
bool ChunkTimeOf(const AviIndexCut::Stream& s, const AVStream& st, ChunkTime* t) {
  const AVCodecParameters& par = *st.codecpar;
  int64_t start = s.start;
  if (start > 3600LL * s.rate / s.scale) start = 0;
  t->start = start * std::max(1, s.sampleSize);
  if (s.type == Fourcc("vids")) {
    if (par.codec_type != AVMEDIA_TYPE_VIDEO) return false;
    *t = {0, 0, t->start};
    return true;
  }
  if (par.codec_type != AVMEDIA_TYPE_AUDIO) return false;
  int ss = std::max(0, s.sampleSize);
  int align = par.block_align;
  if (ss && align && ss != align) ss = align;
  if (s.handler == Fourcc("Axan")) align = 0;
  const AVCodecID id = par.codec_id;
  if ((id == AV_CODEC_ID_AAC || id == AV_CODEC_ID_FLAC || id == AV_CODEC_ID_MP2) && align <= 4)
    align = 0;
  if ((id == AV_CODEC_ID_AAC && align == 1024 && ss == 1024) ||
      (id == AV_CODEC_ID_AAC && align == 4096 && ss == 4096) ||
      (id == AV_CODEC_ID_MP3 && align == 1152 && ss == 1152))
    ss = 0;
  t->sampleSize = ss;
  t->blockAlign = align;
  return true;
}

constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

// What FFmpeg's index of one stream would hold, as far as its judgements read it: the count,
// the bytes, the first, second and last entries, and, for each window of the file, the time of
// the first entry at or after its start (lo) and of the last entry before its end (hi), in
// microseconds as FFmpeg rescales them (within a microsecond).
struct Walk {
  int64_t n = 0, bytes = 0;
  int64_t firstPos = -1, firstTs = 0, secondPos = -1, lastPos = -1, lastTs = 0;
  int firstSize = 0;
  std::vector<double> lo, hi;
  int64_t ssDiv = 1;
  double scale = 0;  // microseconds per unit of ts / ssDiv
  size_t window = 0;
  bool bad = false;

  void Start(const AVStream& st, const ChunkTime& t) {
    ssDiv = std::max(t.sampleSize, 1);
    scale = static_cast<double>(st.time_base.num) * 1e6 / st.time_base.den;
  }
  // The time of an entry in microseconds: needed only where an entry opens or closes a window.
  double Micro(int64_t ts) {
    const int64_t units = ssDiv == 1 ? ts : ts / ssDiv;
    if (units > (int64_t{1} << 52)) bad = true;
    return static_cast<double>(units) * scale;
  }
  // The windows are filled in order, each once: lo from the first window on, hi from the
  // window of the first entry on (none before).
  void Add(int64_t pos, int64_t ts, int size, size_t w) {
    if (n == 0) {
      const double d = Micro(ts);
      lo.assign(w + 1, d);
      hi.assign(w, kNone);
      firstPos = pos;
      firstTs = ts;
      firstSize = size;
    } else {
      if (n == 1) secondPos = pos;
      Reach(w, ts, lastTs);
    }
    window = w;
    lastPos = pos;
    lastTs = ts;
    bytes += size;
    ++n;
  }
  // An entry at ts in window w, after one at lastTs: the windows up to w get their first time
  // (lo), and those before w their last (hi).
  void Reach(size_t w, int64_t ts, int64_t lastTs) {
    if (w > window) {
      const double d = Micro(ts), before = Micro(lastTs);
      while (lo.size() <= w) lo.push_back(d);
      while (hi.size() < w) hi.push_back(before);
    }
    window = w;
  }
  void Finish(size_t windows) {
    lo.resize(windows, kNone);
    if (n == 0) {
      hi.assign(windows, kNone);
      return;
    }
    const double d = Micro(lastTs);
    if (d > 1e15) bad = true;
    hi.resize(windows, d);
  }
};

// Whether FFmpeg's check of the drift between streams (check_stream_max_drift: streams more
// than 2 s or 64 Mbit apart at some position) surely finds none in indexes like these. At a
// position inside a window, a stream's last entry before it is at most that stream's hi and
// another stream's next entry at least its lo; a stream never drifts from itself. Sound, not
// exact: false also where the drift comes near the limits.
bool SurelyInterleaved(const std::vector<Walk>& walks, const std::vector<int64_t>& bitRates) {
  constexpr double kMaxDrift = 2e6 - 4;  // microseconds, less the rounding of four rescales
  constexpr double kMaxBuffer = 1024.0 * 1024 * 8 * 8 - 4;
  const size_t windows = walks.empty() ? 0 : walks[0].lo.size();
  for (size_t k = 0; k < windows; ++k) {
    // The two lowest lo, with their streams.
    double lo1 = kNone, lo2 = kNone;
    size_t at1 = SIZE_MAX;
    for (size_t i = 0; i < walks.size(); ++i) {
      const double v = walks[i].lo[k];
      if (std::isnan(v)) continue;
      if (std::isnan(lo1) || v < lo1) {
        lo2 = lo1;
        lo1 = v;
        at1 = i;
      } else if (std::isnan(lo2) || v < lo2) {
        lo2 = v;
      }
    }
    if (std::isnan(lo1)) continue;
    for (size_t i = 0; i < walks.size(); ++i) {
      const double hi = walks[i].hi[k];
      if (std::isnan(hi)) continue;
      const double other = i == at1 ? lo2 : lo1;  // the lowest next time of another stream
      if (std::isnan(other)) continue;
      const double drift = hi - other + 2;
      if (drift > kMaxDrift) return false;
      if (drift > 0 && drift * static_cast<double>(bitRates[i]) / 1e6 + 1 > kMaxBuffer)
        return false;
    }
  }
  return true;
}

// FFmpeg's loop guard over nested indexes (read_odml_index: more bytes read than the furthest
// position reached means an index was read twice), over the positions of the entries it reads.
struct OdmlGuard {
  int64_t read = 0, furthest = 0;
  bool Entry(int64_t at, int bytes) {
    furthest = std::max(furthest, at);
    if (read > furthest) return false;
    read += bytes;
    return true;
  }
  // count entries of `bytes` each from `at` on, as Entry would see them one by one.
  bool Entries(int64_t at, int64_t count, int bytes) {
    if (count <= 0) return true;
    if (!Entry(at, bytes)) return false;
    // From the second entry on, read and the position grow alike.
    if (read > at + bytes && read + (count - 2) * bytes > furthest) return false;
    furthest = std::max(furthest, at + (count - 1) * bytes);
    read += (count - 1) * bytes;
    return true;
  }
};

// The running state of one stream's walk through its index, for FastEntries.
struct Run {
  Walk& whole;
  std::vector<int64_t>& marks;  // where the windows start, by the reference stream's entries
  int64_t time, previousPos, nextMark, atBase, fileSize;
  int64_t untilMark;  // of the reference stream: its entries before the next window opens
  int64_t perWindow;
  size_t w;        // the window of the last entry
  bool reference;  // the stream whose entries mark the windows
  // The largest chunk that counts one unit of time (every chunk of video, a chunk of sound up
  // to its block): 0 where the time is counted in bytes.
  int unitLen;
  bool chunks;  // the time is counted in chunks, of any size (video)
};

#if defined(__SSE2__) && defined(__x86_64__)
// Four entries at e that only add to the count, the bytes and the time, each chunk of one
// unit of time or none: positions relative to the base that rise from those before (the last
// lane of before) and stay below limRaw, sizes up to unitLen. Gives the mask of those of some
// size (bit k for the k-th), with their sizes added to lenSum (two 64-bit lanes) and their
// positions in at; -1 where any is otherwise (they are walked one by one). All in registers.
inline int FourPlain(const uint8_t* e, const __m128i& before, __m128i limRaw, __m128i unitLen,
                     __m128i& lenSum, __m128i& at) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e + 16));
  at = _mm_castps_si128(
      _mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(2, 0, 2, 0)));
  const __m128i words = _mm_castps_si128(
      _mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(3, 1, 3, 1)));
  const __m128i lens = _mm_and_si128(words, _mm_set1_epi32(0x7FFFFFFF));
  // Unsigned comparisons, by the sign bit flipped.
  const __m128i bias = _mm_set1_epi32(INT32_MIN);
  const __m128i biased = _mm_xor_si128(at, bias);
  const __m128i earlier = _mm_or_si128(_mm_slli_si128(at, 4), _mm_srli_si128(before, 12));
  const __m128i rising = _mm_cmpgt_epi32(biased, _mm_xor_si128(earlier, bias));
  const __m128i below = _mm_cmpgt_epi32(limRaw, biased);  // limRaw biased already
  const __m128i large = _mm_cmpgt_epi32(lens, unitLen);
  if (_mm_movemask_epi8(_mm_andnot_si128(large, _mm_and_si128(rising, below))) != 0xFFFF) return -1;
  const __m128i zero = _mm_setzero_si128();
  lenSum = _mm_add_epi64(
      lenSum, _mm_add_epi64(_mm_unpacklo_epi32(lens, zero), _mm_unpackhi_epi32(lens, zero)));
  return _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(lens, zero)));
}

// Of a mask of four lanes: the lanes set, and the highest.
constexpr int8_t kSized[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
constexpr int8_t kLast[16] = {-1, 0, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3};

// Lane k of v, from the registers (a store and a load of one lane would wait for the store).
inline uint32_t Lane(__m128i v, int k) {
  switch (k) {
    case 0:
      return static_cast<uint32_t>(_mm_cvtsi128_si32(v));
    case 1:
      return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(v, 1)));
    case 2:
      return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(v, 2)));
    default:
      return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(v, 3)));
  }
}
#endif

template <bool Reference, typename TimeOf>
[[gnu::noinline]] uint32_t FastEntries(const uint8_t* entries, uint32_t j, uint32_t n, Run& r,
                                       TimeOf timeOf) {
  Walk& whole = r.whole;
  int64_t count = whole.n, bytes = whole.bytes, lastPos = whole.lastPos, lastTs = whole.lastTs,
          time = r.time, previous = r.previousPos, untilMark = r.untilMark, nextMark = r.nextMark;
  size_t w = r.w;
  const int64_t atBase = r.atBase, fileSize = r.fileSize;
  for (;;) {
    // Up to the next entry that may open a window: a reference stream's next window opens at
    // its (untilMark + 1)th chunk of some size at the earliest (four chunks hold at most four),
    // another stream's at a position past the next mark. The entries before it only add to the
    // count, the bytes and the time.
    const int64_t limit = Reference ? fileSize : std::min(fileSize, nextMark);
#if defined(__SSE2__) && defined(__x86_64__)
    // Four at a time while they are plain, where the last position, taken from the block's
    // base, fits in 32 bits as the entries' own do.
    if (r.unitLen > 0 && previous - atBase <= int64_t{UINT32_MAX} && j + 4 <= n &&
        (!Reference || untilMark >= 4)) {
      const uint32_t lim =
          static_cast<uint32_t>(std::clamp<int64_t>(limit - atBase, 0, int64_t{UINT32_MAX}));
      const __m128i limRaw = _mm_set1_epi32(static_cast<int>(lim ^ 0x80000000u));
      const __m128i unitLen = _mm_set1_epi32(r.unitLen);
      const uint32_t prevRaw = static_cast<uint32_t>(std::max<int64_t>(previous - atBase, 0));
      __m128i before = _mm_slli_si128(_mm_cvtsi32_si128(static_cast<int>(prevRaw)), 12);
      __m128i lenSum = _mm_setzero_si128(), at, lastAt = _mm_setzero_si128();
      // A chunk of no size counts a unit of time in chunks (video), none in blocks (sound).
      const bool chunks = r.chunks;
      const uint32_t from = j;
      int lastSome = 0;
      int64_t lastTime = 0;
      for (int some;
           j + 4 <= n && (!Reference || untilMark >= 4) &&
           (some = FourPlain(entries + size_t{j} * 8, before, limRaw, unitLen, lenSum, at)) >= 0;
           j += 4) {
        before = at;
        const int sized = kSized[some];
        if (some) {
          lastAt = at;
          lastSome = some;
          lastTime = time;
        }
        count += sized;
        time += chunks ? 4 : sized;
        if (Reference) untilMark -= sized;
      }
      if (j > from) {
        bytes += _mm_cvtsi128_si64(lenSum) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(lenSum, lenSum));
        previous = int64_t{Lane(before, 3)} + atBase;
        if (lastSome) {
          // The last chunk of some size: the highest bit of its group's mask. Its time: a unit
          // for each chunk before it in chunks, for each of some size in blocks.
          const int last = kLast[lastSome];
          lastPos = int64_t{Lane(lastAt, last)} + atBase;
          lastTs = lastTime + (chunks ? last : kSized[lastSome & ((1 << last) - 1)]);
        }
      }
    }
#endif
    const uint32_t stop =
        Reference ? static_cast<uint32_t>(std::min<int64_t>(n, int64_t{j} + untilMark)) : n;
    for (; j < stop; ++j) {
      const uint8_t* e = entries + size_t{j} * 8;
      const uint32_t raw = Le32(e);
      const int64_t pos = int64_t{raw} + atBase;
      const int len = static_cast<int>(Le32(e + 4) & 0x7FFFFFFF);
      if ((raw == 0) | (pos <= previous) | (pos >= limit) | (len > kMaxSize)) break;
      previous = pos;
      const bool some = len > 0;
      count += some;
      bytes += len;
      lastPos = some ? pos : lastPos;
      lastTs = some ? time : lastTs;
      if (Reference) untilMark -= some;
      time += timeOf(len);
    }
    if (j >= n) break;
    // The entry that stopped the run: one that FFmpeg does not read as planned is left to the
    // caller; one that opens a window opens it here.
    const uint8_t* e = entries + size_t{j} * 8;
    const int64_t pos = int64_t(Le32(e)) + atBase;
    const int len = static_cast<int>(Le32(e + 4) & 0x7FFFFFFF);
    if (pos == atBase || pos <= previous || pos >= fileSize || len > kMaxSize) break;
    previous = pos;
    if (len > 0) {
      if (Reference) {
        if (untilMark == 0) {
          r.marks.push_back(pos);
          untilMark = r.perWindow;
          w = r.marks.size() - 1;
          whole.Reach(w, time, lastTs);
        }
        --untilMark;
      } else if (pos >= nextMark) {
        const std::vector<int64_t>& marks = r.marks;
        while (w + 1 < marks.size() && marks[w + 1] <= pos) ++w;
        nextMark = w + 1 < marks.size() ? marks[w + 1] : INT64_MAX;
        whole.Reach(w, time, lastTs);
      }
      ++count;
      bytes += len;
      lastPos = pos;
      lastTs = time;
    }
    time += timeOf(len);
    ++j;
  }
  whole.n = count;
  whole.bytes = bytes;
  whole.lastPos = lastPos;
  whole.lastTs = lastTs;
  r.time = time;
  r.previousPos = previous;
  r.untilMark = untilMark;
  r.nextMark = nextMark;
  r.w = w;
  return j;
}

template <typename TimeOf>
uint32_t FastEntries(const uint8_t* entries, uint32_t j, uint32_t n, Run& r, TimeOf timeOf) {
  return r.reference ? FastEntries<true>(entries, j, n, r, timeOf)
                     : FastEntries<false>(entries, j, n, r, timeOf);
}

// The entries from j on that only add to a stream's count, bytes and time, walked with the
// chunk time of the stream's kind; the first that needs more, or n.
uint32_t FastEntries(const ChunkTime& t, const uint8_t* entries, uint32_t j, uint32_t n, Run& r) {
  if (t.sampleSize) return FastEntries(entries, j, n, r, [](int len) { return int64_t{len}; });
  if (!t.blockAlign) return FastEntries(entries, j, n, r, [](int) { return int64_t{1}; });
  const int align = t.blockAlign;
  return FastEntries(entries, j, n, r, [align](int len) {
    return len > 0 && len <= align ? int64_t{1} : (len + int64_t{align} - 1) / align;
  });
}

}  // namespace

namespace {

// A block of a standard index's entries: its stream, where it is, the entries of its index
// before it and its own, the index's base and the entries of it that the cut shows.
struct IndexBlock {
  size_t stream;
  uint64_t offset;
  uint32_t done, n;
  int64_t atBase;
  uint32_t inCut;
};

// Reads the blocks in order and calls walk(block, entries) on each; false at the first read or
// walk that fails.
template <typename WalkBlock>
bool ReadAndWalk(io::ByteSource& src, const std::vector<IndexBlock>& blocks, WalkBlock& walk) {
  std::vector<uint8_t> buf;
  for (const IndexBlock& b : blocks)
    if (!ReadExactly(src, b.offset, size_t{b.n} * 8, &buf) || !walk(b, buf.data())) return false;
  return true;
}

// The OpenDML indexes, whole (full) and as FFmpeg read them cut (part); false where FFmpeg's
// reading of them is not the one planned.
bool WalkOpenDml(const AviIndexCut& cut, io::ByteSource& src, AVFormatContext& ctx,
                 const std::vector<ChunkTime>& times, std::vector<Walk>& full,
                 std::vector<Walk>& part, size_t* windowCount) {
  const size_t streams = cut.streams.size();
  // FFmpeg's loop guard, in the order in which it reads the indexes: whole, and as cut.
  OdmlGuard wholeGuard, cutGuard;
  for (const AviIndexCut::Stream& s : cut.streams) {
    for (size_t k = 0; k < s.indexes.size(); ++k) {
      const int64_t at = static_cast<int64_t>(s.superBody + 24 + 16 * k);
      const int64_t entries = static_cast<int64_t>(s.indexes[k].chunk) + 8 + 24;
      if (!wholeGuard.Entry(at, 16) || !wholeGuard.Entries(entries, s.indexes[k].entries, 8))
        return false;
      if (k == 0 && (!cutGuard.Entry(at, 16) || !cutGuard.Entries(entries, s.cutEntries, 8)))
        return false;
    }
  }

  // Windows of the file: chunks of the stream with the most, half a second of them where that
  // stream counts time in chunks (video), else 8, so that a window spans a fraction of a second
  // whatever the bit rate.
  size_t ref = 0;
  int64_t most = -1;
  for (size_t i = 0; i < streams; ++i) {
    int64_t n = 0;
    for (const auto& index : cut.streams[i].indexes) n += index.entries;
    if (n > most) {
      most = n;
      ref = i;
    }
  }
  int64_t perWindow = 8;
  if (times[ref].sampleSize == 0 && times[ref].blockAlign == 0)
    perWindow = std::clamp<int64_t>(static_cast<int64_t>(0.5 / av_q2d(ctx.streams[ref]->time_base)),
                                    1, 1 << 16);
  if ((most / perWindow + 1) * static_cast<int64_t>(streams) > kMaxWindows) return false;
  const size_t windows = static_cast<size_t>(most / perWindow + 1);

  // Each stream's whole index, and the part that the cut shows, as FFmpeg builds them
  // (read_odml_index): an entry for each chunk of some size at a new position, the time going
  // on by every chunk. The reference stream goes first: its entries mark the windows. Every
  // standard index's head is checked before any entry is walked; each stream's blocks start
  // with an empty one, so that a stream whose indexes list nothing is walked too.
  std::vector<size_t> order{ref};
  for (size_t i = 0; i < streams; ++i)
    if (i != ref) order.push_back(i);
  std::vector<IndexBlock> blocks;
  for (size_t i : order) {
    const AviIndexCut::Stream& s = cut.streams[i];
    blocks.push_back({i, 0, 0, 0, 0, 0});
    for (size_t k = 0; k < s.indexes.size(); ++k) {
      uint32_t entries = 0;
      uint64_t base = 0;
      if (!ReadStandardIndex(src, s.indexes[k].chunk, static_cast<int>(i), cut.fileSize, &entries,
                             &base) ||
          entries != s.indexes[k].entries)
        return false;
      // FFmpeg reads a chunk at the index's base, or two at one position, as a file not
      // interleaved; positions that go back are taken here for the same.
      const int64_t atBase = static_cast<int64_t>(base) - 8;
      const uint32_t inCut = k == 0 ? s.cutEntries : 0;
      for (uint32_t done = 0; done < entries;) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(entries - done, kBlockEntries));
        blocks.push_back(
            {i, s.indexes[k].chunk + 8 + 24 + uint64_t{done} * 8, done, n, atBase, inCut});
        done += n;
      }
    }
  }

  std::vector<int64_t> marks{0};
  // The walk of the stream now walked.
  size_t current = SIZE_MAX;
  int64_t time = 0, previousPos = -1, nextMark = INT64_MAX, untilMark = perWindow;
  size_t w = 0;
  int shown = 0;
  auto endStream = [&] {
    if (current == SIZE_MAX) return true;
    if (shown != avformat_index_get_entries_count(ctx.streams[current])) return false;
    return !(current == ref && marks.size() > windows);
  };
  auto walk = [&](const IndexBlock& b, const uint8_t* data) {
    const size_t i = b.stream;
    AVStream& st = *ctx.streams[i];
    const ChunkTime& chunkTime = times[i];
    Walk& whole = full[i];
    if (i != current) {
      if (!endStream()) return false;
      current = i;
      whole.Start(st, chunkTime);
      part[i].Start(st, chunkTime);
      time = chunkTime.start;
      previousPos = -1;
      nextMark = INT64_MAX;
      untilMark = perWindow;
      w = 0;
      shown = 0;
    }
    const int unitLen = chunkTime.sampleSize   ? 0
                        : chunkTime.blockAlign ? std::clamp(chunkTime.blockAlign, 0, kMaxSize)
                                               : kMaxSize;
    const uint32_t n = b.n, done = b.done, inCut = b.inCut;
    const int64_t atBase = b.atBase;
    // Past the first two entries and those of the cut, FastEntries takes every entry that
    // FFmpeg reads as planned; the longer way here finds what it stopped at.
    for (uint32_t j = 0; j < n; ++j) {
      if (whole.n >= 2 && done + j >= inCut) {
        Run run{whole,
                marks,
                time,
                previousPos,
                nextMark,
                atBase,
                cut.fileSize,
                untilMark,
                perWindow,
                w,
                i == ref,
                unitLen,
                chunkTime.sampleSize == 0 && chunkTime.blockAlign == 0};
        j = FastEntries(chunkTime, data, j, n, run);
        time = run.time;
        previousPos = run.previousPos;
        untilMark = run.untilMark;
        nextMark = run.nextMark;
        w = run.w;
        if (j >= n) break;
      }
      const uint8_t* e = data + size_t{j} * 8;
      const int64_t pos = int64_t(Le32(e)) + atBase;
      const uint32_t word = Le32(e + 4);
      if (pos == atBase || pos <= previousPos || pos >= cut.fileSize) return false;
      previousPos = pos;
      const int len = static_cast<int>(word & 0x7FFFFFFF);
      if (len > 0) {
        if (len > kMaxSize) return false;
        if (i == ref) {
          if (whole.n > 0 && untilMark == 0) {
            marks.push_back(pos);
            untilMark = perWindow;
          }
          --untilMark;
          w = marks.size() - 1;
        } else {
          while (w + 1 < marks.size() && marks[w + 1] <= pos) ++w;
          nextMark = w + 1 < marks.size() ? marks[w + 1] : INT64_MAX;
        }
        whole.Add(pos, time, len, w);
        if (done + j < inCut) {
          // What FFmpeg made of the cut: the same entries.
          part[i].Add(pos, time, len, w);
          const AVIndexEntry* x = avformat_index_get_entry(&st, shown++);
          const bool key = static_cast<int32_t>(word) >= 0;
          if (!x || x->pos != pos || x->timestamp != time || x->size != len ||
              ((x->flags & AVINDEX_KEYFRAME) != 0) != key)
            return false;
        }
      }
      time += chunkTime.Of(len);
    }
    return time < (int64_t{1} << 60);
  };
  if (!ReadAndWalk(src, blocks, walk) || !endStream()) return false;
  *windowCount = marks.size();
  return true;
}

// The old index, whole and as FFmpeg read it cut (avi_read_idx1): an entry for each chunk of a
// stream, by the two digits of its id, but for palette changes; positions relative to the data
// list or to the file, by an offset that FFmpeg settles from the first chunk and that its first
// entry shows.
bool WalkOldIndex(const AviIndexCut& cut, io::ByteSource& src, AVFormatContext& ctx,
                  const std::vector<ChunkTime>& times, std::vector<Walk>& full,
                  std::vector<Walk>& part, size_t* windowCount) {
  const size_t streams = cut.streams.size();
  // The reference stream for the windows: the first video stream.
  size_t ref = 0;
  for (size_t i = 0; i < streams; ++i)
    if (cut.streams[i].type == Fourcc("vids")) {
      ref = i;
      break;
    }
  int64_t perWindow = 8;
  if (times[ref].sampleSize == 0 && times[ref].blockAlign == 0)
    perWindow = std::clamp<int64_t>(static_cast<int64_t>(0.5 / av_q2d(ctx.streams[ref]->time_base)),
                                    1, 1 << 16);
  std::vector<int64_t> marks{0}, time(streams), shown(streams, 0);
  for (size_t i = 0; i < streams; ++i) {
    full[i].Start(*ctx.streams[i], times[i]);
    part[i].Start(*ctx.streams[i], times[i]);
    time[i] = times[i].start;
  }
  int64_t offset = 0, previous = -1, untilMark = perWindow;
  bool known = false;
  std::vector<uint8_t> buf;
  for (uint32_t done = 0; done < cut.oldEntries;) {
    const uint32_t n = std::min<uint32_t>(cut.oldEntries - done, kBlockEntries);
    if (!ReadExactly(src, cut.oldBody + uint64_t{done} * 16, size_t{n} * 16, &buf)) return false;
    for (uint32_t j = 0; j < n; ++j) {
      const uint8_t* e = buf.data() + size_t{j} * 16;
      const uint32_t tag = Le32(e), flags = Le32(e + 4), raw = Le32(e + 8);
      const unsigned index = ((tag & 0xFF) - '0') * 10 + ((tag >> 8 & 0xFF) - '0');
      if (index >= streams) continue;
      if ((tag >> 16 & 0xFF) == 'p' && (tag >> 24 & 0xFF) == 'c') continue;
      const uint32_t word = Le32(e + 12);
      const bool inCut = done + j < cut.oldCut;
      if (!known) {
        // FFmpeg's first entry of this stream shows the offset; one of no size has none.
        if (word == 0 || !inCut) return false;
        const AVIndexEntry* x = avformat_index_get_entry(ctx.streams[index], 0);
        if (!x) return false;
        offset = x->pos - int64_t{raw};
        known = true;
      }
      const int64_t pos = int64_t{raw} + offset;
      // Two entries at one position make FFmpeg read the file as not interleaved; positions
      // that go back are taken here for the same.
      if (pos <= previous || pos >= cut.fileSize) return false;
      previous = pos;
      if (word > static_cast<uint32_t>(kMaxSize)) return false;
      const int len = static_cast<int>(word);
      Walk& whole = full[index];
      if (len > 0) {
        if (index == ref) {
          if (whole.n > 0 && untilMark == 0) {
            marks.push_back(pos);
            untilMark = perWindow;
            if (marks.size() * streams > static_cast<size_t>(kMaxWindows)) return false;
          }
          --untilMark;
        }
        const size_t w = marks.size() - 1;
        whole.Add(pos, time[index], len, w);
        if (inCut) {
          part[index].Add(pos, time[index], len, w);
          const AVIndexEntry* x =
              avformat_index_get_entry(ctx.streams[index], static_cast<int>(shown[index]++));
          const bool key = flags & 0x10;  // AVIIF_KEYFRAME
          if (!x || x->pos != pos || x->timestamp != time[index] || x->size != len ||
              ((x->flags & AVINDEX_KEYFRAME) != 0) != key)
            return false;
        }
      }
      time[index] += times[index].Of(len);
      if (time[index] >= (int64_t{1} << 60)) return false;
    }
    done += n;
  }
  for (size_t i = 0; i < streams; ++i)
    if (shown[i] != avformat_index_get_entries_count(ctx.streams[i])) return false;
  *windowCount = marks.size();
  return true;
}

// What FFmpeg derives from its whole index, from the walks: the bit rates it sets, and its
// judgement of the interleaving, which must find the file interleaved from the whole index and
// from the cut alike.
bool Settle(const AviIndexCut& cut, io::ByteSource& src, AVFormatContext& ctx,
            std::vector<Walk>& full, std::vector<Walk>& part, size_t windowCount,
            std::vector<double>* indexBytes) {
  const size_t streams = cut.streams.size();
  std::vector<uint8_t> h;
  for (size_t i = 0; i < streams; ++i) {
    full[i].Finish(windowCount);
    part[i].Finish(windowCount);
    if (full[i].bad || part[i].bad) return false;
    // The first two entries are the same in both: FFmpeg's check of the first chunk's header.
    if (full[i].n >= 2 && part[i].n < 2) return false;
    // The packets that the probe reads after the open (a megabyte) are marked as key frames or
    // not from the index, and the last entry of a video index is read again: it must lie well
    // beyond them.
    if (cut.streams[i].type == Fourcc("vids") && part[i].n < full[i].n &&
        part[i].lastPos < static_cast<int64_t>(cut.movi) + kMinCutReach / 2)
      return false;
  }

  // The bit rates that FFmpeg sets from its whole index (calculate_bitrate): where the index
  // covers the file, and the chunks' bytes agree with the positions, each stream's bytes over
  // its time. The cut index covers too little of the file for FFmpeg to set any.
  const int64_t fileSize = cut.fileSize;
  int64_t lensum = 0, maxpos = 0, shownMax = 0;
  for (size_t i = 0; i < streams; ++i) {
    if (full[i].n > 0) {
      maxpos = std::max(maxpos, full[i].lastPos);
      lensum += full[i].bytes;
    }
    if (part[i].n > 0) shownMax = std::max(shownMax, part[i].lastPos);
  }
  if (!(shownMax < av_rescale(fileSize, 9, 10))) return false;
  std::vector<int64_t> before(streams), after(streams);
  for (size_t i = 0; i < streams; ++i) before[i] = after[i] = ctx.streams[i]->codecpar->bit_rate;
  if (!(maxpos < av_rescale(fileSize, 9, 10)) &&
      !(lensum * 9 / 10 > maxpos || lensum < maxpos * 9 / 10)) {
    for (size_t i = 0; i < streams; ++i) {
      const AVStream& st = *ctx.streams[i];
      if (full[i].n < 2 || before[i] > 0) continue;
      int64_t units = 0;
      const int64_t duration = full[i].lastTs - full[i].firstTs;
      if (__builtin_mul_overflow(duration, int64_t{st.time_base.num}, &units)) return false;
      const int64_t rate = av_rescale(8 * full[i].bytes, st.time_base.den, units);
      if (rate > 0) after[i] = rate;
    }
  }
  for (size_t i = 0; i < streams; ++i)
    if (before[i] < 0) return false;

  // FFmpeg's judgement of the interleaving (guess_ni_flag) must find the file interleaved,
  // from the whole index and from the cut alike: a stream's first chunk states the size that
  // its index gives, and reaches no further than its second; every stream starts before any
  // ends; no drift.
  for (size_t i = 0; i < streams; ++i) {
    if (full[i].n < 2) continue;
    const uint64_t at = static_cast<uint64_t>(full[i].firstPos);
    for (const BytePatch& p : cut.patches)
      if (p.offset + p.bytes.size() > at && p.offset < at + 8) return false;
    if (!ReadExactly(src, at, 8, &h)) return false;
    const bool ours = h[0] >= '0' && h[0] <= '9' && h[1] >= '0' && h[1] <= '9' &&
                      static_cast<size_t>((h[0] - '0') * 10 + (h[1] - '0')) == i;
    const uint32_t size = Le32(&h[4]);
    if (ours && (full[i].firstPos + int64_t{size} > full[i].secondPos ||
                 int64_t{size} == int64_t{full[i].firstSize} + 8))
      return false;
  }
  for (const std::vector<Walk>* walks : {&full, &part}) {
    int64_t lastStart = 0, firstEnd = INT64_MAX;
    for (const Walk& w : *walks) {
      if (w.n <= 0) continue;
      lastStart = std::max(lastStart, w.firstPos);
      firstEnd = std::min(firstEnd, w.lastPos);
    }
    if (lastStart > firstEnd) return false;
  }
  if (!SurelyInterleaved(full, after) || !SurelyInterleaved(part, before)) return false;

  indexBytes->assign(streams, 0);
  for (size_t i = 0; i < streams; ++i) {
    ctx.streams[i]->codecpar->bit_rate = after[i];
    (*indexBytes)[i] = static_cast<double>(full[i].bytes);
  }
  return true;
}

}  // namespace

bool FinishAviIndexCut(const AviIndexCut& cut, io::ByteSource& src, AVFormatContext& ctx,
                       std::vector<double>* indexBytes) {
  if (!ctx.iformat || std::strcmp(ctx.iformat->name, "avi") != 0 ||
      ctx.nb_streams != cut.streams.size() || !ctx.pb || avio_size(ctx.pb) != cut.fileSize)
    return false;
  const size_t streams = cut.streams.size();
  std::vector<ChunkTime> times(streams);
  for (size_t i = 0; i < streams; ++i) {
    const AVStream& st = *ctx.streams[i];
    if (st.time_base.num <= 0 || st.time_base.den <= 0) return false;
    if (!ChunkTimeOf(cut.streams[i], st, &times[i])) return false;
  }

  std::vector<Walk> full(streams), part(streams);
  size_t windowCount = 0;
  if (!(cut.old ? WalkOldIndex : WalkOpenDml)(cut, src, ctx, times, full, part, &windowCount))
    return false;
  return Settle(cut, src, ctx, full, part, windowCount, indexBytes);
}

}  // namespace mp::ffmpeg
