#include "backends/ffmpeg/ogg_census.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace mp::ffmpeg {
namespace {

constexpr size_t kHeaderBytes = 27;
constexpr size_t kMaxPageBytes = kHeaderBytes + 255 + 255 * 255;
constexpr size_t kBlockBytes = size_t{1} << 20;
// The census stops reading after this many packets (and then takes no count).
constexpr int64_t kMaxPackets = 400000;
constexpr uint8_t kContinued = 0x01, kFirst = 0x02;

// The page checksum: CRC-32, polynomial 0x04C11DB7, most significant bit first, no reflection,
// starting at 0; sixteen bytes a step (the checksum is most of the walk's cost).
constexpr size_t kSlices = 16;

constexpr uint32_t kPoly = 0x04C11DB7;
// A long run is checked as two runs at once (the steps of one wait on each other), the second
// kRun bytes a multiple long; the first one's checksum is then moved past it.
constexpr size_t kRun = 1024, kMaxRuns = 64;

// a * b modulo the polynomial.
uint32_t MulMod(uint32_t a, uint32_t b) {
  uint32_t r = 0;
  for (int i = 31; i >= 0; --i) {
    r = (r & 0x80000000u) ? (r << 1) ^ kPoly : r << 1;
    if ((b >> i) & 1) r ^= a;
  }
  return r;
}

struct CrcTables {
  std::array<std::array<uint32_t, 256>, kSlices> t{};
  std::array<uint32_t, kMaxRuns + 1> shift{};  // x^(8 * kRun * m) modulo the polynomial
  CrcTables() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i << 24;
      for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ kPoly : c << 1;
      t[0][i] = c;
    }
    for (size_t k = 1; k < kSlices; ++k)
      for (uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 24];
    uint32_t run = 1;  // x^(8 * kRun): x^8 multiplied in kRun times
    for (size_t i = 0; i < kRun; ++i) run = MulMod(run, 0x100);
    shift[0] = 1;
    for (size_t m = 1; m <= kMaxRuns; ++m) shift[m] = MulMod(shift[m - 1], run);
  }
};

const CrcTables& Tables() {
  static const CrcTables tables;
  return tables;
}

uint32_t Be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}

// The four tables' terms of one big-endian word that stands K words before the step's end.
uint32_t Word(const std::array<std::array<uint32_t, 256>, kSlices>& t, uint32_t w, size_t k) {
  return t[4 * k + 3][w >> 24] ^ t[4 * k + 2][(w >> 16) & 0xFF] ^ t[4 * k + 1][(w >> 8) & 0xFF] ^
         t[4 * k][w & 0xFF];
}

uint32_t Step(const std::array<std::array<uint32_t, 256>, kSlices>& t, uint32_t crc,
              const uint8_t* p) {
  return Word(t, crc ^ Be32(p), 3) ^ Word(t, Be32(p + 4), 2) ^ Word(t, Be32(p + 8), 1) ^
         Word(t, Be32(p + 12), 0);
}

uint32_t Crc(uint32_t crc, const uint8_t* p, size_t n) {
  const CrcTables& tables = Tables();
  const auto& t = tables.t;
  // The checksum of A then B is A's times x^(8 * |B|), plus B's from 0.
  const size_t runs = std::min(n / 2 / kRun, kMaxRuns);
  uint32_t second = 0;
  if (runs > 0) {
    const size_t tail = runs * kRun, head = n - tail;
    const uint8_t* q = p + head;
    for (size_t i = 0; i < tail; i += kSlices) {
      crc = Step(t, crc, p + i);
      second = Step(t, second, q + i);
    }
    p += tail;
    n = head - tail;
  }
  for (; n >= kSlices; n -= kSlices, p += kSlices) crc = Step(t, crc, p);
  for (; n > 0; --n, ++p) crc = (crc << 8) ^ t[0][(crc >> 24) ^ *p];
  return runs > 0 ? MulMod(crc, tables.shift[runs]) ^ second : crc;
}

uint32_t PageCrc(const uint8_t* page, size_t size) {
  static const uint8_t zeros[4] = {};
  uint32_t crc = Crc(0, page, 22);
  crc = Crc(crc, zeros, 4);
  return Crc(crc, page + 26, size - 26);
}

// The file read forward in large blocks, each page whole in the block.
class Blocks {
 public:
  explicit Blocks(io::ByteSource& src) : src_(src), buf_(new uint8_t[kBlockBytes]) {}
  // The bytes [pos, pos + n) (n at most kMaxPageBytes), or fewer where the file ends: the count
  // in *got; null on a read error.
  const uint8_t* At(uint64_t pos, size_t n, size_t* got) {
    if (pos < start_ || pos + n > start_ + have_) {
      if (pos >= start_ && pos <= start_ + have_ && eof_) {
        // The file ends inside the block: what there is.
      } else {
        start_ = pos;
        have_ = 0;
        eof_ = false;
        while (have_ < kBlockBytes) {
          const int64_t r = src_.ReadAt(start_ + have_, buf_.get() + have_, kBlockBytes - have_);
          if (r < 0) return nullptr;
          if (r == 0) {
            eof_ = true;
            break;
          }
          have_ += static_cast<size_t>(r);
        }
      }
    }
    const size_t off = static_cast<size_t>(pos - start_);
    *got = std::min(n, have_ - off);
    return buf_.get() + off;
  }

 private:
  io::ByteSource& src_;
  std::unique_ptr<uint8_t[]> buf_;
  uint64_t start_ = 0;
  size_t have_ = 0;
  bool eof_ = false;
};

// One logical stream while its pages are read: the packet being joined across pages, and
// where its headers stand.
struct Stream {
  uint32_t serial = 0;
  bool theora = false;
  int headers = 0;      // header packets seen, in their order
  bool inData = false;  // past its headers
  int64_t pending = 0;  // bytes of the packet not yet complete
  bool incomplete = false;
  int first = -1;  // the first byte of that packet
  int64_t packets = 0, bytes = 0;
};

// The header packet that a stream expects next: Theora's 0x80, 0x81, 0x82, Vorbis's 1, 3, 5.
int ExpectedHeader(const Stream& s) {
  return s.theora ? 0x80 + s.headers : 1 + 2 * s.headers;
}

bool IsHeader(const Stream& s, int first) {
  return s.theora ? (first & 0x80) != 0 : (first & 1) != 0;
}

}  // namespace

bool CountOggPackets(io::ByteSource& src, std::vector<OggStreamCount>& out) {
  out.clear();
  std::vector<Stream> streams;
  Blocks blocks(src);
  uint64_t pos = 0;
  bool dataPage = false;    // a page without the first-page flag has been read
  bool dataPacket = false;  // a data packet has been handed on
  int64_t total = 0;
  for (;;) {
    size_t got = 0;
    const uint8_t* p = blocks.At(pos, kHeaderBytes + 255, &got);
    if (!p) return false;
    if (got < 4) break;  // the end
    if (std::memcmp(p, "OggS", 4) != 0 || got < kHeaderBytes || p[4] != 0) return false;
    const uint8_t flags = p[5];
    const uint32_t serial = Le32(p + 14);
    const size_t nsegs = p[26];
    if (got < kHeaderBytes + nsegs) break;  // a cut segment table: the demuxer's end
    size_t body = 0;
    for (size_t i = 0; i < nsegs; ++i) body += p[kHeaderBytes + i];
    const size_t size = kHeaderBytes + nsegs + body;
    p = blocks.At(pos, size, &got);
    if (!p) return false;
    if (got < size) break;  // a cut page: the demuxer's end
    if (PageCrc(p, size) != Le32(p + 22)) return false;
    const uint8_t* segs = p + kHeaderBytes;
    const uint8_t* data = segs + nsegs;

    size_t idx = 0;
    while (idx < streams.size() && streams[idx].serial != serial) ++idx;
    if (idx == streams.size()) {
      // A stream begins: before any data, with a page that starts a packet of its own.
      if (dataPage || dataPacket || (flags & kContinued) || !(flags & kFirst)) return false;
      Stream s;
      s.serial = serial;
      if (body >= 7 && std::memcmp(data, "\x80theora", 7) == 0)
        s.theora = true;
      else if (!(body >= 7 && std::memcmp(data, "\x01vorbis", 7) == 0))
        return false;
      streams.push_back(s);
    } else if (flags & kFirst) {
      return false;  // a stream that begins again
    }
    if (!(flags & kFirst)) dataPage = true;
    Stream& s = streams[idx];

    size_t seg = 0, off = 0;
    if ((flags & kContinued) || s.incomplete) {
      // The rest of a packet whose start was not read is dropped.
      if (s.pending == 0) {
        while (seg < nsegs) {
          const uint8_t n = segs[seg++];
          off += n;
          if (n < 255) break;
        }
      }
    } else {
      s.pending = 0;
    }
    while (seg < nsegs) {
      bool complete = false;
      while (seg < nsegs) {
        const uint8_t n = segs[seg++];
        if (s.pending == 0 && n > 0) s.first = data[off];
        s.pending += n;
        off += n;
        if (n < 255) {
          complete = true;
          break;
        }
      }
      if (!complete) {
        s.incomplete = s.pending != 0;
        break;
      }
      s.incomplete = false;
      const int64_t psize = s.pending;
      s.pending = 0;
      if (!s.inData) {
        // The demuxer takes the first byte of an empty packet from what follows it in the page
        // (zeros past its end).
        if (psize == 0) {
          if (IsHeader(s, off < body ? data[off] : 0)) return false;
        } else if (IsHeader(s, s.first)) {
          if (s.headers >= 3 || s.first != ExpectedHeader(s) || dataPacket) return false;
          ++s.headers;
          continue;
        }
        if (s.headers != 3) return false;
        // The first data packet of the file: every stream has all its headers.
        if (!dataPacket)
          for (const Stream& o : streams)
            if (o.headers != 3) return false;
        s.inData = true;
      }
      dataPacket = true;
      // The parser hands on no empty Theora packet.
      if (psize == 0 && s.theora) continue;
      if (++total >= kMaxPackets) return false;
      ++s.packets;
      s.bytes += psize;
    }
    pos += size;
  }
  for (const Stream& s : streams) out.push_back({s.theora, s.packets, s.bytes});
  return true;
}

}  // namespace mp::ffmpeg
