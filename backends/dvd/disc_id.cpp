// The disc identifier. The published scheme takes a CRC-64 (polynomial 0x92C64265D32139A4,
// bits taken least significant first, start value all ones, no final inversion) over, for each
// file of VIDEO_TS in name order, its creation time (8 bytes), its size (4 bytes) and its name
// with a closing NUL, then over the first 65536 bytes of VIDEO_TS.IFO and of VTS_01_0.IFO. A
// copy of a disc on a hard disk or in an image has other creation times, so the time is
// written as zero here, which keeps the identifier the same for every copy. The files are the
// DVD-Video files that the video manager declares (VIDEO_TS.*, and VTS_nn_0.* and VTS_nn_k.VOB
// for each of its title sets), named in upper case as on the disc: stray files beside them
// (thumbnails, checksums) do not change it.
#include <dirent.h>
#include <dvdread/dvd_reader.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "backends/dvd/dvd_volume.h"

namespace mp::dvd {
namespace {

constexpr uint64_t kPolynomial = 0x92C64265D32139A4ULL;
constexpr size_t kLeadingBytes = 65536;

constexpr std::array<uint64_t, 256> MakeTable() {
  std::array<uint64_t, 256> t{};
  for (uint64_t i = 0; i < 256; ++i) {
    uint64_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
    t[i] = c;
  }
  return t;
}
constexpr std::array<uint64_t, 256> kTable = MakeTable();

class Crc64 {
 public:
  void Add(const void* data, size_t size) {
    auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) crc_ = kTable[(crc_ ^ p[i]) & 0xFF] ^ (crc_ >> 8);
  }
  void AddLittleEndian(uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      uint8_t b = static_cast<uint8_t>(v >> (8 * i));
      Add(&b, 1);
    }
  }
  uint64_t Value() const { return crc_; }

 private:
  uint64_t crc_ = ~0ULL;
};

struct FileEntry {
  std::string name;
  uint64_t size;
  std::string path;  // where a listed folder has it
};

void AddIfPresent(dvd_reader_t* reader, int set, dvd_read_domain_t domain, const char* name,
                  std::vector<FileEntry>* files) {
  dvd_stat_t st{};
  if (DVDFileStat(reader, set, domain, &st) != 0) return;
  if (domain != DVD_READ_TITLE_VOBS) {
    files->push_back({name, static_cast<uint64_t>(st.size), {}});
    return;
  }
  // The title VOBs are read as one file of up to nine parts: VTS_nn_1.VOB to VTS_nn_9.VOB.
  for (int part = 0; part < std::min(st.nr_parts, 9); ++part) {
    char partName[32];
    std::snprintf(partName, sizeof partName, "VTS_%02d_%d.VOB", set, part + 1);
    files->push_back({partName, static_cast<uint64_t>(st.parts_size[part]), {}});
  }
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The volume's files in a folder, from one listing: libdvdread's own look-up lists the folder
// again for every file. False when no folder here holds VIDEO_TS.IFO.
bool ListFolder(const std::string& root, int sets, std::vector<FileEntry>* files) {
  for (const std::string& dir : {root + "/VIDEO_TS", root + "/video_ts", root}) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) continue;
    std::vector<FileEntry> found;
    bool manager = false;
    while (dirent* e = ::readdir(d)) {
      std::string name = Upper(e->d_name);
      if (!IsVolumeFile(name, sets)) continue;
      struct stat st {};
      if (::stat((dir + "/" + e->d_name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      manager = manager || name == "VIDEO_TS.IFO";
      found.push_back({name, static_cast<uint64_t>(st.st_size), dir + "/" + e->d_name});
    }
    ::closedir(d);
    if (manager) {
      *files = std::move(found);
      return true;
    }
  }
  return false;
}

void AddLeadingBytes(dvd_reader_t* reader, int set, const std::vector<FileEntry>& files,
                     Crc64* crc) {
  const char* name = set == 0 ? "VIDEO_TS.IFO" : "VTS_01_0.IFO";
  for (const FileEntry& e : files) {
    if (e.name != name || e.path.empty()) continue;
    if (FILE* f = std::fopen(e.path.c_str(), "rb")) {
      std::vector<uint8_t> buf(kLeadingBytes);
      size_t n = std::fread(buf.data(), 1, buf.size(), f);
      std::fclose(f);
      crc->Add(buf.data(), n);
      return;
    }
  }
  dvd_file_t* f = DVDOpenFile(reader, set, DVD_READ_INFO_FILE);
  if (!f) return;
  // libdvdread answers a read past the file's end with what follows it in an image, so the
  // length comes from the file's size (whole sectors, as every IFO file is).
  const ssize_t blocks = DVDFileSize(f);
  const size_t want =
      blocks > 0 ? std::min<size_t>(kLeadingBytes, static_cast<size_t>(blocks) * DVD_VIDEO_LB_LEN)
                 : 0;
  std::vector<uint8_t> buf(want);
  ssize_t n = want ? DVDReadBytes(f, buf.data(), want) : 0;
  if (n > 0) crc->Add(buf.data(), std::min(static_cast<size_t>(n), want));
  DVDCloseFile(f);
}

}  // namespace

uint64_t Volume::DiscId() const {
  dvd_reader_t* reader = reader_.get();
  std::vector<FileEntry> files;
  const int sets = std::min<int>(titleSets_, 99);
  const bool listed = !folder_.empty() && ListFolder(folder_, sets, &files);
  if (!listed) {
    AddIfPresent(reader, 0, DVD_READ_INFO_FILE, "VIDEO_TS.IFO", &files);
    AddIfPresent(reader, 0, DVD_READ_INFO_BACKUP_FILE, "VIDEO_TS.BUP", &files);
    AddIfPresent(reader, 0, DVD_READ_MENU_VOBS, "VIDEO_TS.VOB", &files);
  }
  for (int set = 1; set <= sets && !listed; ++set) {
    char name[32];
    std::snprintf(name, sizeof name, "VTS_%02d_0.IFO", set);
    AddIfPresent(reader, set, DVD_READ_INFO_FILE, name, &files);
    std::snprintf(name, sizeof name, "VTS_%02d_0.BUP", set);
    AddIfPresent(reader, set, DVD_READ_INFO_BACKUP_FILE, name, &files);
    std::snprintf(name, sizeof name, "VTS_%02d_0.VOB", set);
    AddIfPresent(reader, set, DVD_READ_MENU_VOBS, name, &files);
    AddIfPresent(reader, set, DVD_READ_TITLE_VOBS, nullptr, &files);
  }
  std::sort(files.begin(), files.end(),
            [](const FileEntry& a, const FileEntry& b) { return a.name < b.name; });
  Crc64 crc;
  for (const FileEntry& f : files) {
    crc.AddLittleEndian(0, 8);  // the creation time, left out (see above)
    crc.AddLittleEndian(f.size, 4);
    crc.Add(f.name.c_str(), f.name.size() + 1);
  }
  AddLeadingBytes(reader, 0, files, &crc);
  if (sets >= 1) AddLeadingBytes(reader, 1, files, &crc);
  return crc.Value();
}

}  // namespace mp::dvd
