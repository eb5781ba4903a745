/*
 * Builds throwaway copies of test discs and alters single bytes, sizes or whole tables in them, so
 * that a test can open a disc with exactly one property changed. Each setter splits its number
 * into bytes, high byte first, and writes them in place; the getters join them the same way. The
 * chain and parental edits rest on these, following sector and byte offsets stored in the files
 * themselves. Edits reach the disk at once and add up until the copy is destroyed.
 */
#include "backends/dvd/test_discs.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace mp::dvd::testing {
namespace fs = std::filesystem;

std::string DiscPath(const std::string& name) {
  const char* dir = std::getenv("MP_TEST_MEDIA");
  return std::string(dir ? dir : "tests/media") + "/dvd/" + name;
}

DiscCopy::DiscCopy(const std::string& name, const std::string& folderName) {
  // The process id separates test programs running side by side, the counter the copies within one
  // of them.
  static int serial = 0;
  base_ = fs::temp_directory_path() /
          ("mp-dvd-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
  root_ = base_ / folderName;
  fs::create_directories(root_);
  fs::copy(fs::path(DiscPath(name)) / "VIDEO_TS", root_ / "VIDEO_TS");
}

DiscCopy::~DiscCopy() {
  // With an error code the removal reports failure instead of throwing, which would end the
  // program inside a destructor.
  std::error_code ec;
  fs::remove_all(base_, ec);
}

fs::path DiscCopy::File(const std::string& name) const {
  return root_ / "VIDEO_TS" / name;
}

namespace {
void Write(const fs::path& p, uint64_t offset, const std::vector<uint8_t>& bytes) {
  // Opening for both reading and writing keeps the existing contents and fails on a missing file
  // instead of creating it.
  std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
  if (!f) throw std::runtime_error("cannot open " + p.string());
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
std::vector<uint8_t> Read(const fs::path& p, uint64_t offset, size_t n) {
  std::ifstream f(p, std::ios::binary);
  f.seekg(static_cast<std::streamoff>(offset));
  // Bytes that cannot be read, past the end or in a missing file, stay zero and raise no error.
  std::vector<uint8_t> b(n);
  f.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(n));
  return b;
}
uint8_t Bcd(int v) {
  // Tens go in the high half: 59 becomes 0x59. Holds for 0 to 99.
  return static_cast<uint8_t>(((v / 10) << 4) | (v % 10));
}
}  // namespace

void DiscCopy::Put8(const std::string& file, uint64_t offset, uint8_t v) const {
  Write(File(file), offset, {v});
}
void DiscCopy::Put16(const std::string& file, uint64_t offset, uint16_t v) const {
  Write(File(file), offset, {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
}
void DiscCopy::Put32(const std::string& file, uint64_t offset, uint32_t v) const {
  Write(File(file), offset,
        {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
         static_cast<uint8_t>(v)});
}
uint32_t DiscCopy::Get32(const std::string& file, uint64_t offset) const {
  auto b = Read(File(file), offset, 4);
  // Widened before the shift, since a byte of 0x80 or more moved up 24 bits would reach the sign
  // bit of an int.
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}
uint16_t DiscCopy::Get16(const std::string& file, uint64_t offset) const {
  auto b = Read(File(file), offset, 2);
  return static_cast<uint16_t>((b[0] << 8) | b[1]);
}
void DiscCopy::Truncate(const std::string& file, uint64_t size) const {
  fs::resize_file(File(file), size);
}
void DiscCopy::Remove(const std::string& file) const {
  fs::remove(File(file));
}

uint64_t DiscCopy::FirstChainOffset(const std::string& vtsIfo) const {
  // VTSI_MAT 0xCC: the sector of the title set's program chain table; its first search
  // pointer (at +8) holds the chain's start byte at +4.
  uint64_t pgcit = uint64_t{Get32(vtsIfo, 0xCC)} * 2048;
  // The stored start counts from the table, not the file: table sector 2 is byte 4096, the pointer
  // is read at 4108, and a value of 16 gives 4112.
  return pgcit + Get32(vtsIfo, pgcit + 8 + 4);
}

void DiscCopy::SetChainTime(const std::string& vtsIfo, int h, int m, int s, int frames) const {
  uint64_t pgc = FirstChainOffset(vtsIfo);
  // 1:23:45 and 12 frames is stored as 01 23 45 52. Frames must stay below 40 to leave the rate
  // bits alone.
  Write(File(vtsIfo), pgc + 4, {Bcd(h), Bcd(m), Bcd(s), static_cast<uint8_t>(0x40 | Bcd(frames))});
}

void DiscCopy::AddParentalTable(int titleSets, const uint16_t (*fields)[8]) const {
  const std::string ifo = "VIDEO_TS.IFO";
  const uint64_t size = fs::file_size(File(ifo));
  // Rounds up to the first free sector: 4096 bytes give 2, 4097 give 3.
  const uint32_t sector = static_cast<uint32_t>((size + 2047) / 2048);
  // One sector holds the whole table, so titleSets can be at most 126.
  std::vector<uint8_t> t(2048, 0);
  auto put16 = [&](size_t at, uint16_t v) {
    t[at] = static_cast<uint8_t>(v >> 8);
    t[at + 1] = static_cast<uint8_t>(v);
  };
  const size_t mai = 16;  // after the 8-byte header and one 8-byte country entry
  const size_t length = mai + 8 * (titleSets + 1) * 2;
  put16(0, 1);                                 // countries
  put16(2, static_cast<uint16_t>(titleSets));  // title sets
  put16(4, 0);
  put16(6, static_cast<uint16_t>(length - 1));  // last byte (32 bits, high half zero)
  put16(8, ('U' << 8) | 'S');
  put16(12, static_cast<uint16_t>(mai));
  // Stored from level 8 down to level 1, each level with the menus and then every title set.
  for (int level = 8; level >= 1; --level) {
    for (int set = 0; set <= titleSets; ++set) {
      // With 3 title sets, level 8 of the menus lands at 16 and level 1 of set 3 at 78, ending on
      // the last byte, 79.
      size_t at = mai + (static_cast<size_t>(8 - level) * (titleSets + 1) + set) * 2;
      put16(at, fields[set][level - 1]);
    }
  }
  fs::resize_file(File(ifo), uint64_t{sector} * 2048);
  Write(File(ifo), uint64_t{sector} * 2048, t);
  Put32(ifo, 0x1C, sector);  // the last sector of the manager's information
  Put32(ifo, 0xCC, sector);  // where the parental table is
}

}  // namespace mp::dvd::testing
