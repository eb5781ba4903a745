#include "backends/ffmpeg/format_probe.h"

extern "C" {
#include <libavutil/avstring.h>
}

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace mp::ffmpeg {

namespace {

// What FFmpeg's probe works with (libavformat/internal.h): the first look at a file, and the
// most it reads before it gives up.
constexpr int kFirstLook = 2048;
constexpr int kMostRead = 1 << 20;
constexpr int kPadding = AVPROBE_PADDING_SIZE;

// Whether a byte string occurs in the buffer. Its first byte is rare in the bytes of media
// files, so looking for that byte first is quicker than a search for the whole string.
bool Holds(const AVProbeData& pd, std::string_view bytes) {
  const auto* p = pd.buf;
  const auto* end = pd.buf + std::max(pd.buf_size, 0);
  while (static_cast<size_t>(end - p) >= bytes.size()) {
    p = static_cast<const uint8_t*>(
        std::memchr(p, bytes[0], static_cast<size_t>(end - p) - bytes.size() + 1));
    if (!p) return false;
    if (std::memcmp(p, bytes.data(), bytes.size()) == 0) return true;
    ++p;
  }
  return false;
}

// The most that the probes which cost the most (they search the whole buffer) can score, read
// from FFmpeg 5.1's demuxers: every return of each probe. Where the best score a probe can give
// depends on the bytes, the bound says what bytes that score needs.
struct Bound {
  const char* name;
  int most;                             // where `needs` is null: a fixed bound
  int (*needs)(const AVProbeData& pd);  // else: the bound for these bytes
};

constexpr Bound kBounds[] = {
    {"mp3", AVPROBE_SCORE_EXTENSION + 1, nullptr},
    {"s337m", AVPROBE_SCORE_EXTENSION + 1, nullptr},
    {"dvbsub", AVPROBE_SCORE_EXTENSION, nullptr},
    {"m4v", AVPROBE_SCORE_EXTENSION, nullptr},
    {"h263", AVPROBE_SCORE_EXTENSION, nullptr},
    {"h264", AVPROBE_SCORE_EXTENSION + 1, nullptr},
    {"h261", AVPROBE_SCORE_EXTENSION, nullptr},
    {"hevc", AVPROBE_SCORE_EXTENSION + 1, nullptr},
    {"vc1", AVPROBE_SCORE_EXTENSION / 2 + 1, nullptr},
    {"mpegvideo", AVPROBE_SCORE_EXTENSION + 1, nullptr},
    {"cavsvideo", AVPROBE_SCORE_EXTENSION + 1, nullptr},
    {"mjpeg", AVPROBE_SCORE_EXTENSION, nullptr},
    {"mjpeg_2000", AVPROBE_SCORE_EXTENSION / 2, nullptr},
    {"ac3", AVPROBE_SCORE_EXTENSION + 1, nullptr},
    {"eac3", AVPROBE_SCORE_EXTENSION + 1, nullptr},
    {"loas", AVPROBE_SCORE_EXTENSION + 1, nullptr},
    {"aac", AVPROBE_SCORE_EXTENSION + 1, nullptr},
    {"mpeg", AVPROBE_SCORE_EXTENSION + 2, nullptr},
    {"dv", AVPROBE_SCORE_MAX * 3 / 4, nullptr},
    {"amrnb", AVPROBE_SCORE_EXTENSION / 2 + 1, nullptr},
    {"amrwb", AVPROBE_SCORE_EXTENSION / 2 + 1, nullptr},
    {"dts", AVPROBE_SCORE_EXTENSION + 1, nullptr},
    {"gsm", AVPROBE_SCORE_EXTENSION + 1, nullptr},
    {"genh", AVPROBE_SCORE_MAX / 3 * 2, nullptr},
    // Up to 10 packets (less than 11 of the longest, 204 bytes) it counts at most one sync
    // byte a packet, and scores at most half; beyond, it may score above the maximum.
    {"mpegts", 0,
     [](const AVProbeData& pd) {
       return pd.buf_size < 11 * 204 ? AVPROBE_SCORE_MAX / 2 : INT_MAX;
     }},
    // Nothing without a header's codec tag; the full score only for a header at the very
    // start (its first field: the header's size).
    {"msnwctcp", 0,
     [](const AVProbeData& pd) {
       if (!Holds(pd, "ML20")) return 0;
       return pd.buf_size >= 24 && pd.buf[0] == 24 && pd.buf[1] == 0 ? AVPROBE_SCORE_MAX
                                                                     : AVPROBE_SCORE_MAX / 2;
     }},
    // Nothing without the main header's start code.
    {"nut", 0,
     [](const AVProbeData& pd) {
       return Holds(pd, std::string_view("\x4e\x4d\x7a\x56\x1f\x5f\x04\xad", 8)) ? AVPROBE_SCORE_MAX
                                                                                 : 0;
     }},
    // Nothing without one of their frames' sync words, MLP's or TrueHD's.
    {"mlp", 0,
     [](const AVProbeData& pd) {
       return Holds(pd, std::string_view("\xf8\x72\x6f\xbb", 4)) ? AVPROBE_SCORE_MAX : 0;
     }},
    {"truehd", 0,
     [](const AVProbeData& pd) {
       return Holds(pd, std::string_view("\xf8\x72\x6f\xba", 4)) ? AVPROBE_SCORE_MAX : 0;
     }},
    // Nothing without the IEC 61937 burst preamble (its two sync words, little-endian).
    {"spdif", 0,
     [](const AVProbeData& pd) {
       return Holds(pd, std::string_view("\x72\xf8\x1f\x4e", 4)) ? AVPROBE_SCORE_MAX : 0;
     }},
    // The full score for a header at the start, four fifths for a chunk's start code further
    // on, half for the name alone.
    {"nsv", 0,
     [](const AVProbeData& pd) {
       if (pd.buf[0] == 'N' && pd.buf[1] == 'S' && pd.buf[2] == 'V') return AVPROBE_SCORE_MAX;
       if (Holds(pd, "NSVs")) return 4 * AVPROBE_SCORE_MAX / 5;
       return av_match_ext(pd.filename, "nsv") ? AVPROBE_SCORE_EXTENSION : 0;
     }},
    // Nothing without its signature (all but its last byte, a zero, which the probe may find
    // in the padding after short bytes).
    {"ipmovie", 0,
     [](const AVProbeData& pd) {
       return Holds(pd, std::string_view("Interplay MVE File\x1a\0\x1a", 21)) ? AVPROBE_SCORE_MAX
                                                                              : 0;
     }},
    // Nothing but for a name ending in .avs3.
    {"avs3", 0,
     [](const AVProbeData& pd) {
       return av_match_ext(pd.filename, "avs3") ? AVPROBE_SCORE_MAX : 0;
     }},
};

const Bound* BoundOf(const AVInputFormat& format) {
  // Asked of every demuxer as a process starts: the first letters settle most of them.
  for (const Bound& b : kBounds)
    if (b.name[0] == format.name[0] && std::strcmp(b.name, format.name) == 0) return &b;
  return nullptr;
}

int BoundFor(const Bound* b, const AVProbeData& pd) {
  if (!b) return INT_MAX;
  return b->needs ? b->needs(pd) : b->most;
}

// The probe's own pointer is kept beside the demuxer: the look below goes through every
// demuxer for each file, and reading it from the demuxers themselves (one cache line each, far
// apart, pushed out of the cache by the file's reading since the last look) cost more than
// most of the probes it calls.
struct Demuxer {
  const AVInputFormat* format;
  int (*probe)(const AVProbeData*);  // null: the demuxer answers by its name alone
  const Bound* bound;                // null: always asked
};

// The demuxers that look at an opened file's bytes, in FFmpeg's order, those without a bound
// first: the best score they find lets the rest be passed over.
const std::vector<Demuxer>& Demuxers() {
  static const std::vector<Demuxer> list = [] {
    std::vector<Demuxer> all;
    void* it = nullptr;
    while (const AVInputFormat* f = av_demuxer_iterate(&it)) {
      if (f->flags & AVFMT_EXPERIMENTAL) continue;
      // Demuxers that open their own input are not asked about a file already opened, but
      // for the image sequences (whose names match a pattern).
      if ((f->flags & AVFMT_NOFILE) && std::strcmp(f->name, "image2") != 0) continue;
      all.push_back({f, f->read_probe, f->read_probe ? BoundOf(*f) : nullptr});
    }
    std::stable_partition(all.begin(), all.end(), [](const Demuxer& d) { return !d.bound; });
    return all;
  }();
  return list;
}

// How an ID3v2 tag at the start of the bytes is treated (FFmpeg's probe: the tag is passed
// over where the bytes reach past it; a tag that fills them caps the score).
enum class Tag { kNone, kAlmostAll, kAll, kAllOfMost };

bool IsId3v2(const uint8_t* b) {
  return b[0] == 'I' && b[1] == 'D' && b[2] == '3' && b[3] != 0xff && b[4] != 0xff &&
         !(b[6] & 0x80) && !(b[7] & 0x80) && !(b[8] & 0x80) && !(b[9] & 0x80);
}

int Id3v2Length(const uint8_t* b) {
  constexpr int kHeader = 10;
  int len = (b[6] & 0x7f) << 21 | (b[7] & 0x7f) << 14 | (b[8] & 0x7f) << 7 | (b[9] & 0x7f);
  return len + kHeader + ((b[5] & 0x10) ? kHeader : 0);  // a footer as long as the header
}

// One look at the bytes, as av_probe_input_format2 with is_opened and *score = threshold: the
// demuxer and its score, or null where the best score is not above threshold or is shared.
const AVInputFormat* ProbeBytes(const AVProbeData& whole, int threshold,
                                const std::vector<signed char>& named, int* score) {
  AVProbeData pd = whole;
  Tag tag = Tag::kNone;
  if (pd.buf_size > 10 && IsId3v2(pd.buf)) {
    const int len = Id3v2Length(pd.buf);
    if (pd.buf_size > len + 16) {
      if (pd.buf_size < 2LL * len + 16) tag = Tag::kAlmostAll;
      pd.buf += len;
      pd.buf_size -= len;
    } else {
      tag = len >= kMostRead ? Tag::kAllOfMost : Tag::kAll;
    }
  }
  constexpr int kTagCap = AVPROBE_SCORE_EXTENSION / 2 - 1;
  // A tag that fills the bytes caps the score below what any look but the last takes.
  if (tag == Tag::kAll && threshold >= kTagCap) return nullptr;

  const std::vector<Demuxer>& demuxers = Demuxers();
  const AVInputFormat* best = nullptr;
  int bestScore = 0;
  for (size_t i = 0; i < demuxers.size(); ++i) {
    const Demuxer& d = demuxers[i];
    int s = 0;
    if (d.probe) {
      int byName = 0;
      if (named[i])
        byName = tag == Tag::kNone ? 1 : tag == Tag::kAllOfMost ? AVPROBE_SCORE_EXTENSION : kTagCap;
      // A demuxer that cannot reach the best score, nor the threshold, changes nothing: not
      // the answer, nor a tie (which leaves no answer).
      if (d.bound) {
        const int most = std::max(BoundFor(d.bound, pd), byName);
        if (most < bestScore || most <= threshold) continue;
      }
      s = std::max(d.probe(&pd), byName);
    } else if (named[i]) {
      s = AVPROBE_SCORE_EXTENSION;
    }
    if (s > bestScore) {
      bestScore = s;
      best = d.format;
    } else if (s == bestScore) {
      best = nullptr;  // a tie: no demuxer is chosen
    }
  }
  if (tag == Tag::kAll) bestScore = std::min(kTagCap, bestScore);
  if (bestScore <= threshold) return nullptr;
  *score = bestScore;
  return best;
}

// Which demuxers the file's name hints at (av_match_ext), by demuxer. That depends on the
// name's extension alone, and a batch holds few of them: the answers are kept, for a few
// hundred extensions at most, by thread.
const std::vector<signed char>& NamedBy(const char* filename) {
  thread_local std::map<std::string, std::vector<signed char>, std::less<>> kept;
  const char* dot = filename ? std::strrchr(filename, '.') : nullptr;
  const std::string_view ext = dot ? std::string_view(dot + 1) : std::string_view();
  const bool none = !dot;  // no extension: no demuxer is named, as with an empty one
  const std::string key = none ? std::string("\0", 1) : std::string(ext);
  if (auto it = kept.find(key); it != kept.end()) return it->second;
  if (kept.size() >= 256) kept.clear();
  const std::vector<Demuxer>& demuxers = Demuxers();
  std::vector<signed char> named(demuxers.size());
  for (size_t i = 0; i < demuxers.size(); ++i) {
    const char* exts = demuxers[i].format->extensions;
    named[i] = exts && filename && av_match_ext(filename, exts);
  }
  return kept.emplace(key, std::move(named)).first->second;
}

}  // namespace

bool ProbeBoundsApply() {
  // The bounds were read from libavformat 59.27 (FFmpeg 5.1).
  const unsigned v = avformat_version();
  return AV_VERSION_MAJOR(v) == 59 && AV_VERSION_MINOR(v) == 27;
}

int ProbeScoreBound(const AVInputFormat& format, const AVProbeData& pd) {
  return BoundFor(BoundOf(format), pd);
}

int ProbeFileFormat(AVIOContext* pb, const char* filename, const AVInputFormat** format,
                    int64_t* bytesRead) {
  *format = nullptr;
  if (bytesRead) *bytesRead = -1;
  // A context with a class may carry a MIME type (FFmpeg's own protocols do); one that cannot
  // seek could not go back to the start.
  if (!ProbeBoundsApply() || pb->av_class || !(pb->seekable & AVIO_SEEKABLE_NORMAL) ||
      avio_tell(pb) != 0)
    return av_probe_input_buffer2(pb, format, filename, nullptr, 0, 0);

  const std::vector<signed char>& named = NamedBy(filename);
  thread_local std::vector<uint8_t> buf;
  AVProbeData pd{};
  pd.filename = filename ? filename : "";
  int have = 0, score = 0, err = 0;
  bool end = false;
  // The reads are FFmpeg's probe's own, through pb: the bytes it reads ahead stay in its
  // buffer for the demuxer, as FFmpeg's probe leaves them.
  for (int size = kFirstLook; size <= kMostRead && !*format && !end; size *= 2) {
    int threshold = size < kMostRead ? AVPROBE_SCORE_RETRY : 0;
    if (buf.size() < static_cast<size_t>(size + kPadding)) buf.resize(size + kPadding);
    int n = avio_read(pb, buf.data() + have, size - have);
    if (n < 0) {
      if (n != AVERROR_EOF) {
        err = n;
        break;
      }
      n = 0;
      threshold = 0;  // the whole file: this look is the last
      end = true;
    }
    have += n;
    std::memset(buf.data() + have, 0, kPadding);
    pd.buf = buf.data();
    pd.buf_size = have;
    *format = ProbeBytes(pd, threshold, named, &score);
  }
  if (bytesRead) *bytesRead = have;
  if (buf.capacity() > 2 * kFirstLook + kPadding) std::vector<uint8_t>().swap(buf);
  const int64_t back = avio_seek(pb, 0, SEEK_SET);
  if (err == 0 && back < 0) err = static_cast<int>(back);
  if (err < 0) {
    *format = nullptr;
    return err;
  }
  return *format ? score : AVERROR_INVALIDDATA;
}

}  // namespace mp::ffmpeg
