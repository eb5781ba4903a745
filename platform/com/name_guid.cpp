/*
 * Hashes the 16 namespace bytes followed by the name, and folds the digest into a GUID. Shifts
 * turn the GUID's fields into big-endian bytes and back, so the result does not depend on the
 * host's byte order. The hash works on a padded copy of its input, one 64-byte block at a time.
 */
#include "platform/com/name_guid.h"

#include <string>

namespace mp {
namespace {

// n must be 1 to 31, since a shift by 32 is undefined; the calls pass 1, 5 and 30.
uint32_t Rotl(uint32_t x, int n) {
  return (x << n) | (x >> (32 - n));
}

void Put32(uint32_t v, uint8_t* out) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

}  // namespace

std::array<uint8_t, 20> Sha1(std::string_view data) {
  uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  std::string msg(data);
  uint64_t bits = static_cast<uint64_t>(data.size()) * 8;
  // Padding brings the length to 56 modulo 64, leaving 8 bytes for the bit count: 3 bytes of data
  // take this byte and 52 zeros and fill one block, while 56 bytes need two.
  msg.push_back(static_cast<char>(0x80));
  while (msg.size() % 64 != 56) msg.push_back('\0');
  for (int i = 7; i >= 0; --i) msg.push_back(static_cast<char>(bits >> (8 * i)));

  for (size_t block = 0; block < msg.size(); block += 64) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i) {
      const auto* p = reinterpret_cast<const uint8_t*>(msg.data() + block + 4 * i);
      w[i] = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    }
    for (int i = 16; i < 80; ++i) w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i) {
      uint32_t f, k;
      if (i < 20) {
        f = (b & c) | (~b & d), k = 0x5A827999;
      } else if (i < 40) {
        f = b ^ c ^ d, k = 0x6ED9EBA1;
      } else if (i < 60) {
        f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDC;
      } else {
        f = b ^ c ^ d, k = 0xCA62C1D6;
      }
      uint32_t t = Rotl(a, 5) + f + e + k + w[i];
      // The order matters: each variable takes its neighbour's old value before that is
      // overwritten.
      e = d, d = c, c = Rotl(b, 30), b = a, a = t;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e;
  }
  std::array<uint8_t, 20> out{};
  for (int i = 0; i < 5; ++i) Put32(h[i], out.data() + 4 * i);
  return out;
}

GUID NameBasedGuid(const GUID& ns, std::string_view name) {
  std::string input(16, '\0');
  auto* p = reinterpret_cast<uint8_t*>(input.data());
  Put32(ns.Data1, p);
  p[4] = static_cast<uint8_t>(ns.Data2 >> 8), p[5] = static_cast<uint8_t>(ns.Data2);
  p[6] = static_cast<uint8_t>(ns.Data3 >> 8), p[7] = static_cast<uint8_t>(ns.Data3);
  for (int i = 0; i < 8; ++i) p[8 + i] = ns.Data4[i];
  input.append(name);

  std::array<uint8_t, 20> d = Sha1(input);
  // The version replaces the top four bits of byte 6 (0xA7 becomes 0x57), the variant the top two
  // of byte 8 (0xFF becomes 0xBF).
  d[6] = static_cast<uint8_t>((d[6] & 0x0F) | 0x50);  // version 5
  d[8] = static_cast<uint8_t>((d[8] & 0x3F) | 0x80);  // the RFC 4122 variant
  GUID g{};
  // Only the first 16 of the 20 digest bytes are used.
  g.Data1 = uint32_t(d[0]) << 24 | uint32_t(d[1]) << 16 | uint32_t(d[2]) << 8 | d[3];
  g.Data2 = static_cast<uint16_t>(d[4] << 8 | d[5]);
  g.Data3 = static_cast<uint16_t>(d[6] << 8 | d[7]);
  for (int i = 0; i < 8; ++i) g.Data4[i] = d[8 + i];
  return g;
}

}  // namespace mp
