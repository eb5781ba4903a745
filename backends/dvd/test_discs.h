// Test support for the DVD tests: where the test discs are ($MP_TEST_MEDIA/dvd, made by
// tests/media/make_dvd.sh), copies of them in a temporary folder, and byte patches of their IFO
// files for what dvdauthor cannot write (a parental table, a volume set, a region mask, long
// titles) and for damage. One thread; each copy is removed with its DiscCopy.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace mp::dvd::testing {

// $MP_TEST_MEDIA/dvd/name: "threetitles", "ntsc" or "threetitles.iso".
std::string DiscPath(const std::string& name);

// A copy of a test disc's folder (with VIDEO_TS in it) in a fresh temporary folder.
class DiscCopy {
 public:
  explicit DiscCopy(const std::string& name, const std::string& folderName = "disc");
  ~DiscCopy();
  DiscCopy(const DiscCopy&) = delete;
  DiscCopy& operator=(const DiscCopy&) = delete;

  // The copy's folder (the one holding VIDEO_TS) and the path of one of its VIDEO_TS files.
  const std::filesystem::path& Root() const { return root_; }
  std::filesystem::path File(const std::string& name) const;

  // Big-endian writes into a file of VIDEO_TS, as the IFO format stores numbers.
  void Put8(const std::string& file, uint64_t offset, uint8_t value) const;
  void Put16(const std::string& file, uint64_t offset, uint16_t value) const;
  void Put32(const std::string& file, uint64_t offset, uint32_t value) const;
  uint32_t Get32(const std::string& file, uint64_t offset) const;
  uint16_t Get16(const std::string& file, uint64_t offset) const;
  void Truncate(const std::string& file, uint64_t size) const;
  void Remove(const std::string& file) const;

  // The first program chain of title set n's IFO: the byte offset of its header.
  uint64_t FirstChainOffset(const std::string& vtsIfo) const;
  // Sets the BCD play time of that chain (frame rate bits 25 fps).
  void SetChainTime(const std::string& vtsIfo, int h, int m, int s, int frames) const;
  // Appends a parental management table to VIDEO_TS.IFO: one country ("US"), every title
  // set's field at each level 1 to 8 taken from fields[set][level - 1] (set 0 is the menus).
  void AddParentalTable(int titleSets, const uint16_t (*fields)[8]) const;

 private:
  std::filesystem::path base_;
  std::filesystem::path root_;
};

}  // namespace mp::dvd::testing
