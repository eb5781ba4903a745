#include "backends/ffmpeg/matroska_census.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

namespace mp::ffmpeg {
namespace {

// Element IDs (with their length markers, as written).
constexpr uint32_t kEbmlHeader = 0x1A45DFA3, kSegment = 0x18538067, kCluster = 0x1F43B675,
                   kTracks = 0x1654AE6B, kTrackEntry = 0xAE, kTrackNumber = 0xD7, kTrackType = 0x83,
                   kCodecId = 0x86, kContentEncodings = 0x6D80, kSimpleBlock = 0xA3,
                   kBlockGroup = 0xA0, kBlock = 0xA1, kVoid = 0xEC, kCrc32 = 0xBF;

// What may stand in a segment, a cluster and a block group without changing what FFmpeg's
// demuxer makes of the blocks.
bool KnownInSegment(uint32_t id) {
  switch (id) {
    case 0x114D9B74:  // SeekHead
    case 0x1549A966:  // Info
    case kTracks:
    case 0x1C53BB6B:  // Cues
    case 0x1254C367:  // Tags
    case 0x1043A770:  // Chapters
    case 0x1941A469:  // Attachments
    case kCluster:
    case kVoid:
    case kCrc32:
      return true;
    default:
      return false;
  }
}

bool KnownInCluster(uint32_t id) {
  switch (id) {
    case 0xE7:    // Timestamp
    case 0xA7:    // Position
    case 0xAB:    // PrevSize
    case 0x5854:  // SilentTracks
    case kSimpleBlock:
    case kBlockGroup:
    case kVoid:
    case kCrc32:
      return true;
    default:
      return false;
  }
}

bool KnownInBlockGroup(uint32_t id) {
  switch (id) {
    case kBlock:
    case 0x9B:    // BlockDuration
    case 0xFB:    // ReferenceBlock
    case 0xFA:    // ReferencePriority
    case 0xA4:    // CodecState
    case 0x75A1:  // BlockAdditions (side data: the frame's size is the block's)
    case 0x75A2:  // DiscardPadding
    case kVoid:
    case kCrc32:
      return true;
    default:
      return false;
  }
}

// Reads the file in windows, so that a walk that skips the blocks' payloads reads little.
class Reader {
 public:
  explicit Reader(io::ByteSource& src) : src_(src) {}
  // size (at most kWindow) bytes at pos; null where the file holds fewer or a read fails.
  const uint8_t* At(uint64_t pos, size_t size) {
    if (pos < start_ || pos + size > start_ + have_) {
      start_ = pos;
      have_ = 0;
      while (have_ < kWindow) {
        const int64_t n = src_.ReadAt(start_ + have_, buf_ + have_, kWindow - have_);
        if (n <= 0) break;
        have_ += static_cast<size_t>(n);
      }
      if (size > have_) return nullptr;
    }
    return buf_ + (pos - start_);
  }

 private:
  static constexpr size_t kWindow = 64 * 1024;
  io::ByteSource& src_;
  uint64_t start_ = 0;
  size_t have_ = 0;
  uint8_t buf_[kWindow];
};

// The length of an EBML number from its first byte (1..8); 0 where invalid.
int VintLength(uint8_t first) {
  if (!first) return 0;
  int len = 1;
  for (uint8_t mask = 0x80; !(first & mask); mask >>= 1) ++len;
  return len;
}

struct Element {
  uint32_t id = 0;
  uint64_t data = 0;  // where its payload begins
  uint64_t end = 0;   // where it ends
};

// The element at pos, which must end by `limit`; false where it is damaged, of unknown size, or
// runs past limit.
bool ReadElement(Reader& r, uint64_t pos, uint64_t limit, Element* e) {
  const uint8_t* b = r.At(pos, 1);
  if (!b) return false;
  const int idLen = VintLength(b[0]);
  if (idLen == 0 || idLen > 4) return false;
  b = r.At(pos, static_cast<size_t>(idLen) + 1);
  if (!b) return false;
  uint32_t id = 0;
  for (int i = 0; i < idLen; ++i) id = id << 8 | b[i];
  const int sizeLen = VintLength(b[idLen]);
  if (sizeLen == 0) return false;
  b = r.At(pos + static_cast<uint64_t>(idLen), static_cast<size_t>(sizeLen));
  if (!b) return false;
  uint64_t size = b[0] & (0xFFu >> sizeLen);
  bool unknown = size == (0xFFu >> sizeLen);
  for (int i = 1; i < sizeLen; ++i) {
    size = size << 8 | b[i];
    unknown = unknown && b[i] == 0xFF;
  }
  if (unknown) return false;
  e->id = id;
  e->data = pos + static_cast<uint64_t>(idLen + sizeLen);
  if (e->data > limit || size > limit - e->data) return false;
  e->end = e->data + size;
  return true;
}

// An unsigned integer element's value.
bool ReadUint(Reader& r, const Element& e, uint64_t* v) {
  const uint64_t size = e.end - e.data;
  if (size > 8) return false;
  const uint8_t* b = r.At(e.data, static_cast<size_t>(size));
  if (!b && size) return false;
  *v = 0;
  for (uint64_t i = 0; i < size; ++i) *v = *v << 8 | b[i];
  return true;
}

struct Track {
  uint64_t number = 0;
  uint64_t type = 0;
  std::string codec;
  bool encoded = false;
};

bool ReadTracks(Reader& r, const Element& tracks, std::vector<Track>& out) {
  Element entry;
  for (uint64_t pos = tracks.data; pos < tracks.end; pos = entry.end) {
    if (!ReadElement(r, pos, tracks.end, &entry)) return false;
    if (entry.id != kTrackEntry) continue;
    Track t;
    Element f;
    for (uint64_t p = entry.data; p < entry.end; p = f.end) {
      if (!ReadElement(r, p, entry.end, &f)) return false;
      if (f.id == kTrackNumber && !ReadUint(r, f, &t.number)) return false;
      if (f.id == kTrackType && !ReadUint(r, f, &t.type)) return false;
      if (f.id == kContentEncodings) t.encoded = true;
      if (f.id == kCodecId) {
        const uint64_t n = std::min<uint64_t>(f.end - f.data, 64);
        const uint8_t* b = r.At(f.data, static_cast<size_t>(n));
        if (!b) return false;
        t.codec.assign(reinterpret_cast<const char*>(b), static_cast<size_t>(n));
        t.codec.resize(std::strlen(t.codec.c_str()));  // a string element may end in zeros
      }
    }
    out.push_back(std::move(t));
  }
  return true;
}

// The media type of the stream that FFmpeg makes of a track, where it makes one plainly:
// video, audio or subtitles whose codec name begins as their kind's does.
AVMediaType KeptAs(const Track& t) {
  if (t.codec.empty() || t.encoded) return AVMEDIA_TYPE_UNKNOWN;
  const char c = t.codec[0];
  if (t.type == 1 && c == 'V') return AVMEDIA_TYPE_VIDEO;
  if (t.type == 2 && c == 'A') return AVMEDIA_TYPE_AUDIO;
  if (t.type == 0x11 && (c == 'S' || c == 'D')) return AVMEDIA_TYPE_SUBTITLE;
  return AVMEDIA_TYPE_UNKNOWN;
}

// Codecs whose frames FFmpeg's Matroska demuxer rewrites before it hands them on.
bool Rewritten(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_WAVPACK:
    case AV_CODEC_ID_PRORES:
    case AV_CODEC_ID_COOK:
    case AV_CODEC_ID_ATRAC3:
    case AV_CODEC_ID_SIPR:
    case AV_CODEC_ID_RA_288:
    case AV_CODEC_ID_WEBVTT:
      return true;
    default:
      return false;
  }
}

// One block (SimpleBlock or Block): its track's count gains its frame.
bool CountBlock(Reader& r, const Element& block, std::map<uint64_t, BlockCount>& byTrack) {
  const uint64_t size = block.end - block.data;
  const uint8_t* b = r.At(block.data, static_cast<size_t>(std::min<uint64_t>(size, 12)));
  if (!b || size == 0) return false;
  const int n = VintLength(b[0]);
  if (n == 0 || static_cast<uint64_t>(n) + 3 > size) return false;
  uint64_t track = b[0] & (0xFFu >> n);
  for (int i = 1; i < n; ++i) track = track << 8 | b[i];
  const uint8_t flags = b[n + 2];
  if (flags & 0x06) return false;  // laced
  const uint64_t frame = size - static_cast<uint64_t>(n) - 3;
  if (frame == 0) return false;
  BlockCount& c = byTrack[track];
  ++c.packets;
  c.bytes += static_cast<int64_t>(frame);
  return true;
}

// The blocks of one cluster; *packets counts them.
bool CountCluster(Reader& r, const Element& cluster, std::map<uint64_t, BlockCount>& byTrack,
                  int64_t* packets) {
  Element c;
  for (uint64_t pos = cluster.data; pos < cluster.end; pos = c.end) {
    if (!ReadElement(r, pos, cluster.end, &c) || !KnownInCluster(c.id)) return false;
    if (c.id == kSimpleBlock) {
      if (!CountBlock(r, c, byTrack)) return false;
      ++*packets;
    } else if (c.id == kBlockGroup) {
      Element g;
      int blocks = 0;
      for (uint64_t p = c.data; p < c.end; p = g.end) {
        if (!ReadElement(r, p, c.end, &g) || !KnownInBlockGroup(g.id)) return false;
        if (g.id != kBlock) continue;
        if (++blocks > 1 || !CountBlock(r, g, byTrack)) return false;
        ++*packets;
      }
    }
  }
  return true;
}

}  // namespace

bool CountMatroskaBlocks(const AVFormatContext& ctx, io::ByteSource& src, int64_t maxPackets,
                         std::vector<BlockCount>& counts) {
  const int64_t fileSize = src.Size();
  if (fileSize <= 0) return false;
  const uint64_t end = static_cast<uint64_t>(fileSize);
  auto reader = std::make_unique<Reader>(src);
  Reader& r = *reader;
  Element header, segment;
  if (!ReadElement(r, 0, end, &header) || header.id != kEbmlHeader) return false;
  // One segment, which ends with the file: FFmpeg reads nothing after it.
  if (!ReadElement(r, header.end, end, &segment) || segment.id != kSegment || segment.end != end)
    return false;

  // FFmpeg's demuxer hands on the attached pictures first, as packets of their own.
  int64_t packets = 0;
  for (unsigned i = 0; i < ctx.nb_streams; ++i)
    packets += (ctx.streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
  // One pass over the segment, so that no byte is read twice.
  std::vector<Track> tracks;
  bool tracksSeen = false;
  std::map<uint64_t, BlockCount> byTrack;
  Element e;
  for (uint64_t pos = segment.data; pos < segment.end; pos = e.end) {
    if (!ReadElement(r, pos, segment.end, &e) || !KnownInSegment(e.id)) return false;
    if (e.id == kTracks) {
      if (tracksSeen || !ReadTracks(r, e, tracks)) return false;
      tracksSeen = true;
    } else if (e.id == kCluster) {
      if (!CountCluster(r, e, byTrack, &packets) || packets >= maxPackets) return false;
    }
  }

  // Every track a stream of its own, in order: FFmpeg's first streams, then its attachments;
  // every block of a track that there is.
  std::map<uint64_t, size_t> trackOf;
  for (size_t i = 0; i < tracks.size(); ++i) {
    const AVMediaType kind = KeptAs(tracks[i]);
    if (kind == AVMEDIA_TYPE_UNKNOWN || i >= ctx.nb_streams) return false;
    const AVStream& st = *ctx.streams[i];
    if (st.codecpar->codec_type != kind || (st.disposition & AV_DISPOSITION_ATTACHED_PIC) ||
        Rewritten(st.codecpar->codec_id) || !trackOf.emplace(tracks[i].number, i).second)
      return false;
  }
  for (unsigned i = static_cast<unsigned>(tracks.size()); i < ctx.nb_streams; ++i) {
    const AVStream& st = *ctx.streams[i];
    if (st.codecpar->codec_type != AVMEDIA_TYPE_ATTACHMENT &&
        !(st.disposition & AV_DISPOSITION_ATTACHED_PIC))
      return false;
  }
  for (const auto& [number, count] : byTrack)
    if (!trackOf.count(number)) return false;

  counts.assign(ctx.nb_streams, BlockCount{});
  for (const auto& [number, count] : byTrack) counts[trackOf[number]] = count;
  return true;
}

}  // namespace mp::ffmpeg
