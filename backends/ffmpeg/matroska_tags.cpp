#include "backends/ffmpeg/matroska_tags.h"

#include <algorithm>
#include <optional>
#include <set>
#include <vector>

namespace mp::ffmpeg {

namespace {

constexpr uint32_t kEbmlHeader = 0x1A45DFA3, kSegment = 0x18538067, kSeekHead = 0x114D9B74,
                   kSeek = 0x4DBB, kSeekId = 0x53AB, kSeekPosition = 0x53AC, kCluster = 0x1F43B675,
                   kTags = 0x1254C367, kTag = 0x7373, kSimpleTag = 0x67C8;
constexpr uint64_t kUnknown = ~uint64_t{0};
// Bounds of the walk itself: elements of the segment looked at before the first cluster,
// places the seek heads point to, and how deep tags may nest.
constexpr int kMaxTopElements = 4096, kMaxSeekPlaces = 64, kMaxDepth = 32;

struct Element {
  uint32_t id = 0;
  uint64_t size = 0;  // kUnknown when the element does not say
  int64_t data = 0;   // where its content begins
};

// A variable-length number: an ID keeps its length marker, a size drops it.
std::optional<uint64_t> ReadVint(AVIOContext* io, bool id, bool* unknown = nullptr) {
  int first = avio_r8(io);
  if (avio_feof(io) || first == 0) return std::nullopt;
  int length = 1;
  while (length <= 8 && !(first & (0x80 >> (length - 1)))) ++length;
  if (length > (id ? 4 : 8)) return std::nullopt;
  uint64_t value = id ? uint64_t(first) : uint64_t(first) & ((0x80u >> (length - 1)) - 1);
  bool allOnes = value == (uint64_t{0xFF} >> length);
  for (int i = 1; i < length; ++i) {
    int b = avio_r8(io);
    if (avio_feof(io)) return std::nullopt;
    value = value << 8 | uint64_t(b);
    allOnes = allOnes && b == 0xFF;
  }
  if (unknown) *unknown = !id && allOnes;
  return value;
}

std::optional<Element> ReadElement(AVIOContext* io) {
  Element e;
  auto id = ReadVint(io, true);
  if (!id) return std::nullopt;
  bool unknown = false;
  auto size = ReadVint(io, false, &unknown);
  if (!size) return std::nullopt;
  e.id = static_cast<uint32_t>(*id);
  e.size = unknown ? kUnknown : *size;
  e.data = avio_tell(io);
  return e;
}

bool SeekTo(AVIOContext* io, int64_t at) {
  return at >= 0 && avio_seek(io, at, SEEK_SET) == at;
}

// The end of an element, or -1 when it has no known end that fits.
int64_t EndOf(const Element& e) {
  if (e.size == kUnknown || e.size > uint64_t(INT64_MAX - e.data)) return -1;
  return e.data + static_cast<int64_t>(e.size);
}

uint64_t ReadUint(AVIOContext* io, uint64_t size) {
  uint64_t v = 0;
  for (uint64_t i = 0; i < size && i < 8; ++i) v = v << 8 | uint64_t(avio_r8(io));
  return v;
}

class Counter {
 public:
  explicit Counter(AVIOContext* io) : io_(io) {}

  // Counts the tags of a Tags element (whose content io is at); false past the bound.
  bool CountTags(const Element& tags) {
    std::vector<int64_t> ends{EndOf(tags)};
    if (ends.back() < 0) return true;  // FFmpeg reads no tags of unknown size
    while (!ends.empty() && !avio_feof(io_)) {
      if (avio_tell(io_) >= ends.back()) {
        ends.pop_back();
        continue;
      }
      auto e = ReadElement(io_);
      int64_t end = e ? EndOf(*e) : -1;
      if (end < 0 || end > ends.back()) return true;  // damaged: FFmpeg stops there too
      if (e->id == kSimpleTag && ++count_ > kMaxMatroskaTags) return false;
      if ((e->id == kTag || e->id == kSimpleTag) && ends.size() < kMaxDepth) {
        ends.push_back(end);
      } else if (!SeekTo(io_, end)) {
        return true;
      }
    }
    return true;
  }

  // The places (from the segment's start) that a SeekHead points tags or seek heads to.
  void ReadSeekHead(const Element& head, std::vector<uint64_t>* places) {
    int64_t end = EndOf(head);
    while (end >= 0 && avio_tell(io_) < end && !avio_feof(io_)) {
      auto seek = ReadElement(io_);
      int64_t seekEnd = seek ? EndOf(*seek) : -1;
      if (seekEnd < 0 || seekEnd > end) return;
      if (seek->id == kSeek) {
        uint64_t id = 0;
        std::optional<uint64_t> position;
        while (avio_tell(io_) < seekEnd && !avio_feof(io_)) {
          auto field = ReadElement(io_);
          int64_t fieldEnd = field ? EndOf(*field) : -1;
          if (fieldEnd < 0 || fieldEnd > seekEnd) return;
          if (field->id == kSeekId) id = ReadUint(io_, field->size);
          if (field->id == kSeekPosition) position = ReadUint(io_, field->size);
          if (!SeekTo(io_, fieldEnd)) return;
        }
        if (position && (id == kTags || id == kSeekHead)) places->push_back(*position);
      }
      if (!SeekTo(io_, seekEnd)) return;
    }
  }

 private:
  AVIOContext* io_;
  uint64_t count_ = 0;
};

std::string Walk(AVIOContext* io) {
  const std::string tooMany = "more than " + std::to_string(kMaxMatroskaTags) + " tags";
  if (!SeekTo(io, 0)) return {};
  auto header = ReadElement(io);
  if (!header || header->id != kEbmlHeader || EndOf(*header) < 0 || !SeekTo(io, EndOf(*header)))
    return {};
  auto segment = ReadElement(io);
  if (!segment || segment->id != kSegment) return {};
  const int64_t start = segment->data;
  Counter counter(io);
  std::set<int64_t> seen;
  std::vector<uint64_t> places;
  auto visit = [&](const Element& e) {
    if (!seen.insert(e.data).second) return true;
    if (e.id == kTags) return counter.CountTags(e);
    if (e.id == kSeekHead) counter.ReadSeekHead(e, &places);
    return true;
  };
  // The elements before the first cluster, as FFmpeg reads its header.
  for (int i = 0; i < kMaxTopElements && !avio_feof(io); ++i) {
    auto e = ReadElement(io);
    if (!e || e->id == kCluster) break;
    if (!visit(*e)) return tooMany;
    int64_t end = EndOf(*e);
    if (end < 0 || !SeekTo(io, end)) break;
  }
  // Then where the seek heads point, as FFmpeg follows them.
  for (size_t i = 0; i < places.size() && i < size_t(kMaxSeekPlaces); ++i) {
    if (places[i] > uint64_t(INT64_MAX - start) ||
        !SeekTo(io, start + static_cast<int64_t>(places[i])))
      continue;
    auto e = ReadElement(io);
    if (e && !visit(*e)) return tooMany;
  }
  return {};
}

}  // namespace

std::string MatroskaTagsProblem(AVIOContext* io) {
  std::string problem = Walk(io);
  avio_seek(io, 0, SEEK_SET);
  return problem;
}

}  // namespace mp::ffmpeg
