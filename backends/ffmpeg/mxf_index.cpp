#include "backends/ffmpeg/mxf_index.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace mp::ffmpeg {

namespace {

std::atomic<bool> allowCut{true};
std::atomic<int64_t> minCutBytes{kMinMxfCutBytes};

// Beyond these the file is opened as it is.
constexpr size_t kMaxPartitions = 1'000'000;
constexpr size_t kPartitionHead = 8 << 10;  // read at each partition first
constexpr size_t kMaxMetadata = 16 << 20;   // read at most from a header or footer partition
constexpr size_t kMaxSegmentEntries = 1 << 20;
// What the kept partitions index at least: far more edit units and bytes than the probe's
// packets reach (FFmpeg's probe size, 5 MB, then stream_details.h: 64 packets, 1 MB).
constexpr int64_t kKeptUnits = 512;
constexpr uint64_t kKeptBytes = 8 << 20;

constexpr uint8_t kPrefix[4] = {0x06, 0x0e, 0x2b, 0x34};
// A partition pack (and the primer pack, the random index pack), less bytes 13 and 14: the
// kind (2 header, 3 body, 4 footer) and the status.
constexpr uint8_t kPartitionKey[13] = {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x05, 0x01,
                                       0x01, 0x0d, 0x01, 0x02, 0x01, 0x01};
constexpr uint8_t kRipKey[16] = {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x05, 0x01, 0x01,
                                 0x0d, 0x01, 0x02, 0x01, 0x01, 0x11, 0x01, 0x00};
constexpr uint8_t kIndexSegmentKey[16] = {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x53, 0x01, 0x01,
                                          0x0d, 0x01, 0x02, 0x01, 0x01, 0x10, 0x01, 0x00};

uint64_t Be(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

// An 8-byte big-endian word: index entries hold one each, read by the hundred thousand.
uint64_t Be64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

bool IsPartitionKey(const uint8_t* k) {
  return std::memcmp(k, kPartitionKey, sizeof kPartitionKey) == 0 && k[13] >= 0x02 && k[13] <= 0x04;
}

bool IsFill(const uint8_t* k) {
  static constexpr uint8_t tail[8] = {0x03, 0x01, 0x02, 0x10, 0x01, 0x00, 0x00, 0x00};
  return std::memcmp(k, kPrefix, 4) == 0 && k[4] == 0x01 && k[5] == 0x01 && k[6] == 0x01 &&
         std::memcmp(k + 8, tail, 8) == 0;
}

// Keys that FFmpeg takes for essence (it stops reading a partition there), and more: any key
// of the essence families. Used to show that a partition holds none before a point.
bool LooksLikeEssence(const uint8_t* k) {
  if (std::memcmp(k, kPrefix, 4) != 0) return false;
  static constexpr uint8_t families[3][4] = {
      {0x0d, 0x01, 0x03, 0x01}, {0x0e, 0x0f, 0x03, 0x01}, {0x0e, 0x04, 0x03, 0x01}};
  for (const auto& f : families)
    if (std::memcmp(k + 8, f, 4) == 0) return true;
  return false;
}

// Exactly the keys at which FFmpeg stops reading a partition as essence.
bool IsFfmpegEssence(const uint8_t* k) {
  static constexpr uint8_t element[12] = {0x06, 0x0e, 0x2b, 0x34, 0x01, 0x02,
                                          0x01, 0x01, 0x0d, 0x01, 0x03, 0x01};
  static constexpr uint8_t canopus[12] = {0x06, 0x0e, 0x2b, 0x34, 0x01, 0x02,
                                          0x01, 0x0a, 0x0e, 0x0f, 0x03, 0x01};
  static constexpr uint8_t avid[12] = {0x06, 0x0e, 0x2b, 0x34, 0x01, 0x02,
                                       0x01, 0x01, 0x0e, 0x04, 0x03, 0x01};
  static constexpr uint8_t encrypted[16] = {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x04, 0x01, 0x07,
                                            0x0d, 0x01, 0x03, 0x01, 0x02, 0x7e, 0x01, 0x00};
  static constexpr uint8_t systemCp[16] = {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x05, 0x01, 0x01,
                                           0x0d, 0x01, 0x03, 0x01, 0x04, 0x01, 0x01, 0x00};
  static constexpr uint8_t systemGc[16] = {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x43, 0x01, 0x01,
                                           0x0d, 0x01, 0x03, 0x01, 0x04, 0x01, 0x02, 0x01};
  return std::memcmp(k, element, 12) == 0 || std::memcmp(k, canopus, 12) == 0 ||
         std::memcmp(k, avid, 12) == 0 || std::memcmp(k, encrypted, 16) == 0 ||
         std::memcmp(k, systemCp, 16) == 0 || std::memcmp(k, systemGc, 16) == 0;
}

// A KLV's key and value as found in a buffer read at `base`.
struct Klv {
  uint64_t offset = 0;  // of the key, in the file
  const uint8_t* key = nullptr;
  const uint8_t* value = nullptr;  // null where the value lies past the buffer
  uint64_t length = 0;
  uint64_t next = 0;  // in the file
};

// Reads the KLV at `at` (a file offset inside the buffer); false where its key and length do
// not fit or the length is no BER length FFmpeg reads alike.
bool KlvAt(const std::vector<uint8_t>& buf, uint64_t base, uint64_t at, Klv* k) {
  if (at < base || at - base + 17 > buf.size()) return false;
  const uint8_t* p = buf.data() + (at - base);
  size_t n = 1;
  uint64_t len = p[16];
  if (len & 0x80) {
    n = (len & 0x7f) + 1;
    if (n > 9 || at - base + 16 + n > buf.size()) return false;
    len = Be(p + 17, static_cast<int>(n - 1));
  }
  if (len > (uint64_t{1} << 56)) return false;
  k->offset = at;
  k->key = p;
  k->length = len;
  k->next = at + 16 + n + len;
  k->value = k->next - base <= buf.size() ? p + 16 + n : nullptr;
  return true;
}

struct Segment {
  uint32_t partition = 0;
  int64_t start = 0, duration = 0;
  uint32_t indexSid = 0, bodySid = 0, rateNum = 0, rateDen = 0;
  int maxOffset = -128;
  uint64_t maxStreamOffset = 0;
};

// An index table segment as FFmpeg reads it; false for any that the cut cannot vouch for (a
// byte count per edit unit, an entry count other than the duration, an entry pointing outside
// its segment, a tag given twice).
bool ReadSegment(const uint8_t* v, uint64_t length, Segment* s) {
  bool seen[6] = {};
  bool entries = false;
  uint64_t entryCount = 0;
  for (uint64_t at = 0; at + 4 <= length;) {
    const unsigned tag = static_cast<unsigned>(Be(v + at, 2));
    const uint64_t size = Be(v + at + 2, 2);
    const uint8_t* d = v + at + 4;
    if (at + 4 + size > length) return false;
    at += 4 + size;
    auto once = [&](int i, uint64_t want) {
      if (seen[i] || size < want) return false;
      seen[i] = true;
      return true;
    };
    switch (tag) {
      case 0x3F05:  // EditUnitByteCount
        if (!once(0, 4) || Be(d, 4) != 0) return false;
        break;
      case 0x3F06:
        if (!once(1, 4)) return false;
        s->indexSid = static_cast<uint32_t>(Be(d, 4));
        break;
      case 0x3F07:
        if (!once(2, 4)) return false;
        s->bodySid = static_cast<uint32_t>(Be(d, 4));
        break;
      case 0x3F0B:
        if (!once(3, 8)) return false;
        s->rateNum = static_cast<uint32_t>(Be(d, 4));
        s->rateDen = static_cast<uint32_t>(Be(d + 4, 4));
        break;
      case 0x3F0C:
        if (!once(4, 8)) return false;
        s->start = static_cast<int64_t>(Be(d, 8));
        break;
      case 0x3F0D:
        if (!once(5, 8)) return false;
        s->duration = static_cast<int64_t>(Be(d, 8));
        break;
      case 0x3F0A: {
        if (entries || size < 8) return false;
        entries = true;
        const uint64_t count = Be(d, 4), each = Be(d + 4, 4);
        if (count == 0 || count > kMaxSegmentEntries || each < 11 || 8 + count * each > size)
          return false;
        int maxOffset = s->maxOffset;
        uint64_t maxStreamOffset = s->maxStreamOffset;
        const uint8_t* e = d + 8;
        for (uint64_t j = 0; j < count; ++j, e += each) {
          const int offset = static_cast<int8_t>(e[0]);
          maxOffset = std::max(maxOffset, offset);
          if (static_cast<int64_t>(j) + offset < 0 || j + offset >= count) return false;
          maxStreamOffset = std::max(maxStreamOffset, Be64(e + 3));
        }
        s->maxOffset = maxOffset;
        s->maxStreamOffset = maxStreamOffset;
        entryCount = count;
        break;
      }
      default:
        break;
    }
  }
  return entries && seen[5] && static_cast<uint64_t>(s->duration) == entryCount && seen[1] &&
         seen[2] && seen[3] && seen[4] && seen[5] && s->duration > 0 && s->start >= 0 &&
         s->indexSid != 0 && s->rateNum > 0 && s->rateDen > 0;
}

struct Partition {
  uint64_t offset = 0;
  uint32_t ripSid = 0;
  uint8_t kind = 0;  // 2 header, 3 body, 4 footer
  uint64_t previous = 0, footer = 0, headerBytes = 0, bodyOffset = 0;
  uint32_t bodySid = 0;
  uint64_t previousField = 0;  // where PreviousPartition is, in the file
};

bool ReadPack(const Klv& k, Partition* p) {
  if (!IsPartitionKey(k.key) || !k.value || k.length < 88) return false;
  p->kind = k.key[13];
  const uint8_t* v = k.value;
  if (Be(v + 8, 8) != p->offset) return false;  // ThisPartition
  p->previous = Be(v + 16, 8);
  p->footer = Be(v + 24, 8);
  p->headerBytes = Be(v + 32, 8);
  p->bodyOffset = Be(v + 52, 8);
  p->bodySid = static_cast<uint32_t>(Be(v + 60, 4));
  p->previousField = static_cast<uint64_t>(v + 16 - k.key) + k.offset;
  return true;
}

// How a partition's reading ended: at its first essence, exactly at `end`, or at anything
// the cut cannot account for.
enum class Stop { kEssence, kEnd, kOther };

// Reads the partition at p->offset up to `end` (the next partition, or the end of the file):
// its pack, then KLV by KLV up to its essence or `end`, reading no more
// than `limit` bytes of it. `plain`: only fill and index segments may come before the stop.
// One buffer for the walk through all partitions, and the size of the first read of each: what
// the partition before needed up to its essence, and some, since body partitions repeat their
// layout (pack, fill, index segment, fill). A KLV that a read does not hold is read again from
// its key, so the size changes the reads only, never what is found.
struct PartitionReads {
  std::vector<uint8_t> buf;
  uint64_t first = kPartitionHead;
};

Stop WalkPartition(io::ByteSource& src, uint64_t end, bool plain, uint64_t limit, Partition* p,
                   std::vector<Segment>* segments, uint32_t number, PartitionReads& reads) {
  std::vector<uint8_t>& buf = reads.buf;
  uint64_t base = 0;
  auto load = [&](uint64_t from, uint64_t want) {
    base = from;
    return ReadAt(src, from, static_cast<size_t>(std::min(end - from, want)), &buf);
  };
  Klv k;
  if (!load(p->offset, reads.first) || !KlvAt(buf, base, p->offset, &k) || !ReadPack(k, p))
    return Stop::kOther;
  uint64_t at = k.next;
  while (at < end) {
    if (at - p->offset > limit) return Stop::kOther;
    if (!KlvAt(buf, base, at, &k) && (!load(at, kPartitionHead) || !KlvAt(buf, base, at, &k)))
      return Stop::kOther;
    // FFmpeg looks for the next key where a value does not end at one.
    if (std::memcmp(k.key, kPrefix, 4) != 0) return Stop::kOther;
    if (IsFfmpegEssence(k.key)) {
      // The essence's key and the longest BER length, and room for a larger index segment.
      reads.first = std::clamp<uint64_t>(at - p->offset + 25 + 512, 1024, kPartitionHead);
      return Stop::kEssence;
    }
    if (IsPartitionKey(k.key)) return Stop::kOther;  // before `end`
    if (k.next > end || k.next - p->offset > limit) return Stop::kOther;
    if (std::memcmp(k.key, kIndexSegmentKey, 16) == 0) {
      if (!k.value && (!load(at, k.next - at) || !KlvAt(buf, base, at, &k) || !k.value))
        return Stop::kOther;
      Segment s;
      s.partition = number;
      if (!ReadSegment(k.value, k.length, &s)) return Stop::kOther;
      segments->push_back(s);
    } else if (LooksLikeEssence(k.key) || (plain && !IsFill(k.key))) {
      return Stop::kOther;
    }
    at = k.next;
  }
  return at == end ? Stop::kEnd : Stop::kOther;
}

}  // namespace

void AllowMxfCut(bool allow, int64_t minBytes) {
  allowCut = allow;
  minCutBytes = minBytes;
}

bool MxfCutAllowed() {
  return allowCut;
}

bool PlanMxfCut(io::ByteSource& src, int64_t fileSize, MxfCut* cut) {
  *cut = {};
  if (fileSize < minCutBytes || fileSize < 64) return false;
  const uint64_t size = static_cast<uint64_t>(fileSize);
  // The header partition at the very start (FFmpeg allows a run-in before it).
  std::vector<uint8_t> buf;
  if (!ReadAt(src, 0, 16, &buf) || !IsPartitionKey(buf.data()) || buf[13] != 0x02) return false;

  // The random index pack, read as FFmpeg reads it.
  if (!ReadAt(src, size - 4, 4, &buf)) return false;
  const uint64_t ripLength = Be(buf.data(), 4);
  if (ripLength < 45 || ripLength > size || ripLength > 12 * kMaxPartitions + 28) return false;
  if (!ReadAt(src, size - ripLength, static_cast<size_t>(ripLength), &buf)) return false;
  Klv rip;
  if (!KlvAt(buf, size - ripLength, size - ripLength, &rip) ||
      std::memcmp(rip.key, kRipKey, 16) != 0 || rip.next != size || !rip.value || rip.length <= 4 ||
      (rip.length - 4) % 12)
    return false;
  const size_t count = static_cast<size_t>((rip.length - 4) / 12);
  std::vector<Partition> parts(count);
  for (size_t i = 0; i < count; ++i) {
    parts[i].ripSid = static_cast<uint32_t>(Be(rip.value + 12 * i, 4));
    parts[i].offset = Be(rip.value + 12 * i + 4, 8);
    if (i && parts[i].offset <= parts[i - 1].offset) return false;
  }
  // Header, at least two kept body partitions, many more dropped, footer.
  if (count < 16 || parts[0].offset != 0 || parts.back().offset >= size - ripLength) return false;

  std::vector<Segment> segments;
  PartitionReads reads;
  for (size_t i = 0; i < count; ++i) {
    Partition& p = parts[i];
    const bool last = i + 1 == count;
    const uint64_t end = last ? size - ripLength : parts[i + 1].offset;
    // The header and the footer may hold metadata; the first body partition is read forward
    // by FFmpeg; the others must hold nothing but their index before their essence.
    const bool plain = i >= 2 && !last;
    const uint64_t limit = plain ? kPartitionHead * 4 : kMaxMetadata;
    const Stop stop =
        WalkPartition(src, end, plain, limit, &p, &segments, static_cast<uint32_t>(i), reads);
    const uint8_t kind = i == 0 ? 0x02 : last ? 0x04 : 0x03;
    if (p.kind != kind || p.bodySid != p.ripSid) return false;
    if (p.footer != parts.back().offset && !(i && p.footer == 0)) return false;
    if (i == 0 ? (p.previous != 0 || p.bodySid != 0 || stop != Stop::kEnd)
               : p.previous != parts[i - 1].offset)
      return false;
    if ((i == 1 && stop != Stop::kEssence) || (last && stop != Stop::kEnd)) return false;
    if (plain && (stop != Stop::kEssence || p.headerBytes != 0)) return false;
    if (i >= 1 && !last && p.bodySid != parts[1].bodySid) return false;
  }
  if (parts[1].bodySid == 0) return false;

  // One table of segments that follow each other from the first edit unit; the footer's last.
  std::vector<Segment> sorted = segments;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Segment& a, const Segment& b) { return a.start < b.start; });
  int64_t next = 0;
  int maxOffset = -128;
  for (size_t i = 0; i < sorted.size(); ++i) {
    const Segment& s = sorted[i];
    if (s.start != next || s.indexSid != sorted[0].indexSid || s.bodySid != parts[1].bodySid ||
        s.rateNum != sorted[0].rateNum || s.rateDen != sorted[0].rateDen ||
        (i && s.partition < sorted[i - 1].partition))
      return false;
    next += s.duration;
    maxOffset = std::max(maxOffset, s.maxOffset);
  }
  if (sorted.size() < 4 || sorted.back().partition != count - 1) return false;

  // Keep the fewest first partitions whose segments hold enough, with the largest offset.
  int keptMax = sorted.back().maxOffset;
  int64_t units = 0;
  uint64_t bytes = 0;
  size_t k = 0;
  for (const Segment& s : sorted) {
    if (s.partition + 2 >= count) return false;
    keptMax = std::max(keptMax, s.maxOffset);
    units += s.duration;
    bytes = std::max(bytes, s.maxStreamOffset);
    k = std::max<size_t>(s.partition, 2);
    if (units >= kKeptUnits && keptMax == maxOffset && bytes >= kKeptBytes &&
        parts[k + 1].bodyOffset > bytes)
      break;
  }
  if (units < kKeptUnits || bytes < kKeptBytes || keptMax != maxOffset || k + 1 >= count - 1)
    return false;
  // Only where it saves most of the walk.
  const size_t dropped = count - 2 - k;
  if (dropped < 8 || dropped < k) return false;

  BytePatch patch;
  patch.offset = parts.back().previousField;
  for (int i = 7; i >= 0; --i)
    patch.bytes.push_back(static_cast<uint8_t>(parts[k].offset >> (8 * i)));
  cut->patches.push_back(std::move(patch));
  cut->partitions = static_cast<uint32_t>(count);
  cut->kept = static_cast<uint32_t>(k + 2);
  return true;
}

}  // namespace mp::ffmpeg
