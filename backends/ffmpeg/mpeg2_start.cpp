#include "backends/ffmpeg/mpeg2_start.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/rational.h>
}

namespace mp::ffmpeg {

namespace {

// Reads big-endian bits from [p, end); past the end it reads zeros and says so.
class Bits {
 public:
  Bits(const uint8_t* p, const uint8_t* end) : p_(p), size_(static_cast<size_t>(end - p)) {}
  uint32_t Get(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
      const size_t byte = pos_ >> 3;
      uint32_t bit = 0;
      if (byte < size_) {
        bit = (p_[byte] >> (7 - (pos_ & 7))) & 1;
      } else {
        past_ = true;
      }
      v = v << 1 | bit;
      ++pos_;
    }
    return v;
  }
  void Skip(size_t n) { pos_ += n; }
  bool Past() const { return past_ || ((pos_ + 7) >> 3) > size_; }

 private:
  const uint8_t* p_;
  size_t size_;
  size_t pos_ = 0;
  bool past_ = false;
};

// The start code at p (its last byte), else -1.
int StartCodeAt(const uint8_t* p, const uint8_t* end) {
  if (end - p < 4 || p[0] != 0 || p[1] != 0 || p[2] != 1) return -1;
  return p[3];
}

// The next start code's prefix at or after p, else end.
const uint8_t* NextStartCode(const uint8_t* p, const uint8_t* end) {
  for (; end - p >= 4; ++p)
    if (p[0] == 0 && p[1] == 0 && p[2] == 1) return p;
  return end;
}

constexpr int kPicture = 0x00;
constexpr int kUserData = 0xB2;
constexpr int kSequence = 0xB3;
constexpr int kExtension = 0xB5;
constexpr int kGroup = 0xB8;

// The display aspect ratios that MPEG-2's aspect_ratio_information names (1: square pixels).
constexpr AVRational kAspects[] = {{0, 1}, {1, 1}, {4, 3}, {16, 9}, {221, 100}};

}  // namespace

bool ReadMpeg2Start(const uint8_t* es, size_t size, Mpeg2Start* out) {
  const uint8_t* const end = es + size;
  if (StartCodeAt(es, end) != kSequence) return false;
  // The sequence header: a decoder rejects one whose marker is missing or that runs into
  // what follows it (the 23 zero bits of the next start code's prefix).
  Bits seq(es + 4, end);
  Mpeg2Start s;
  s.width = static_cast<int>(seq.Get(12));
  s.height = static_cast<int>(seq.Get(12));
  const uint32_t aspect = seq.Get(4);
  const uint32_t rate = seq.Get(4);
  int64_t bitRate = int64_t{seq.Get(18)} * 400;
  if (seq.Get(1) != 1) return false;
  int64_t buffer = int64_t{seq.Get(10)} * 1024 * 16;
  seq.Get(1);                        // constrained parameters
  if (seq.Get(1)) seq.Skip(64 * 8);  // intra quantiser matrix
  if (seq.Get(1)) seq.Skip(64 * 8);  // non-intra quantiser matrix
  if (seq.Get(23) != 0 || seq.Past()) return false;
  if (s.width <= 0 || s.height <= 0 || aspect < 1 || aspect > 4 || rate < 1 || rate > 8)
    return false;

  // Then the sequence extension (without it the stream is MPEG-1), and before the first picture
  // only headers that set nothing else of what is read here, once each.
  const uint8_t* p = NextStartCode(es + 4, end);
  bool extension = false;
  int panWidth = 0, panHeight = 0;
  int chromaFormat = 1;
  for (;; p = NextStartCode(p + 4, end)) {
    const int code = StartCodeAt(p, end);
    if (code == kPicture) break;
    if (code == kUserData || code == kGroup) continue;
    if (code != kExtension) return false;  // none, a slice, another sequence header, ...
    Bits ext(p + 4, NextStartCode(p + 4, end));
    const uint32_t id = ext.Get(4);
    if (!extension) {
      if (id != 1) return false;
      extension = true;
      ext.Get(1);  // escape
      s.profile = static_cast<int>(ext.Get(3));
      s.level = static_cast<int>(ext.Get(4));
      ext.Get(1);  // progressive sequence
      chromaFormat = static_cast<int>(ext.Get(2));
      if (chromaFormat == 0) chromaFormat = 1;  // as the decoder takes it
      s.width |= static_cast<int>(ext.Get(2)) << 12;
      s.height |= static_cast<int>(ext.Get(2)) << 12;
      bitRate += (int64_t{ext.Get(12)} << 18) * 400;
      ext.Get(1);  // marker
      buffer += (int64_t{ext.Get(8)} * 1024 * 16) << 10;
      ext.Get(1 + 2 + 5);  // low delay, frame rate extension
      if (ext.Past()) return false;
      continue;
    }
    if (id == 1) return false;  // a second sequence extension
    if (id == 2) {              // the sequence display extension
      ext.Get(3);               // video format
      if (ext.Get(1)) {
        s.colours = true;
        s.primaries = static_cast<AVColorPrimaries>(ext.Get(8));
        s.transfer = static_cast<AVColorTransferCharacteristic>(ext.Get(8));
        s.space = static_cast<AVColorSpace>(ext.Get(8));
      }
      panWidth = 16 * static_cast<int>(ext.Get(14));
      ext.Get(1);
      panHeight = 16 * static_cast<int>(ext.Get(14));
      if (ext.Past()) return false;
    }
  }
  if (!extension) return false;

  switch (chromaFormat) {
    case 1:
      s.format = AV_PIX_FMT_YUV420P;
      s.chroma = AVCHROMA_LOC_LEFT;
      break;
    case 2:
      s.format = AV_PIX_FMT_YUV422P;
      s.chroma = AVCHROMA_LOC_TOPLEFT;
      break;
    default:
      s.format = AV_PIX_FMT_YUV444P;
      s.chroma = AVCHROMA_LOC_TOPLEFT;
      break;
  }
  // The pixel aspect as the decoder makes it of the display aspect: over the display
  // extension's size where that gives 4:3 or 16:9, else over the picture's.
  const AVRational dar = kAspects[aspect];
  const AVRational picture{s.width, s.height};
  if (aspect > 1) {
    const AVRational pan{panWidth, panHeight};
    const bool usePan = panWidth != 0 && panHeight != 0 && [&] {
      const AVRational shown = av_mul_q(av_div_q(dar, pan), picture);
      return av_cmp_q(shown, AVRational{4, 3}) == 0 || av_cmp_q(shown, AVRational{16, 9}) == 0;
    }();
    s.sar = av_div_q(dar, usePan ? pan : picture);
  } else {
    s.sar = dar;
  }
  if (av_image_check_sar(static_cast<unsigned>(s.width), static_cast<unsigned>(s.height), s.sar) <
      0)
    s.sar = AVRational{0, 1};
  s.bufferSize = buffer;
  s.maxBitRate = bitRate != int64_t{0x3FFFF} * 400 ? bitRate : 0;
  *out = s;
  return true;
}

}  // namespace mp::ffmpeg
