// A DVD-Video volume read through libdvdread: the path is resolved to what libdvdread opens (a
// VIDEO_TS folder, the folder above it, an image file or a device), then the video manager
// (VIDEO_TS.IFO) and every title set that a title names are read once, into the framework's
// DVD records. Every count, number and offset from an IFO is checked before it is used. The
// Volume owns its libdvdread handle; one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dshow/dvd.h"

struct dvd_reader_s;

namespace mp::dvd {

struct TitleInfo {
  uint32_t chapters = 0;        // as the video manager's title table declares them
  bool attributesRead = false;  // the title set's IFO answered
  DVD_MenuAttributes menu{};
  DVD_TitleAttributes attributes{};
  bool timeRead = false;  // the title's first program chain was found and its time is valid
  DVD_HMSF_TIMECODE time{};
  uint32_t timeFlags = 0;       // DVD_TIMECODE_FLAGS
  uint32_t parentalLevels = 0;  // DVD_PARENTAL_LEVEL bits
  uint32_t uops = 0;            // VALID_UOP_FLAG bits prohibited while the title plays
};

struct VolumeInfo {
  uint32_t volumes = 0;
  uint32_t volume = 0;
  DVD_DISC_SIDE side = DVD_SIDE_A;
  uint8_t regionMask = 0;  // bit n set: the disc does not play in region n + 1
  DVD_MenuAttributes vmg{};
  uint32_t firstPlayUops = 0;  // prohibited user operations right after start-up
  std::vector<TitleInfo> titles;
};

class Volume {
 public:
  // Opens the volume at path: an IFO file of the volume, a VIDEO_TS folder, the folder that
  // holds VIDEO_TS, an image file or a DVD device. HRESULT_FILE_NOT_FOUND or E_ACCESSDENIED
  // when the path cannot be reached, VFW_E_DVD_INVALID_DISC when it holds no readable volume;
  // on failure *why (when given) is the message of VolumeProblem.
  static HRESULT Open(const std::string& path, std::unique_ptr<Volume>* out,
                      std::string* why = nullptr);
  ~Volume();
  Volume(const Volume&) = delete;
  Volume& operator=(const Volume&) = delete;

  const VolumeInfo& Info() const { return info_; }

  // The disc identifier: a CRC-64 over the names and sizes of the volume's DVD-Video files and
  // the first 64 KiB of VIDEO_TS.IFO and of VTS_01_0.IFO (see disc_id.cpp).
  uint64_t DiscId() const;

 private:
  Volume() = default;
  struct Manager;  // the opened VIDEO_TS.IFO
  void Read(const Manager& vmg);

  struct ReaderCloser {
    void operator()(dvd_reader_s* r) const;
  };
  std::unique_ptr<dvd_reader_s, ReaderCloser> reader_;
  uint16_t titleSets_ = 0;  // as the video manager declares them
  std::string folder_;      // what libdvdread opened, when it is a folder
  VolumeInfo info_;
};

// Where an IFO file, a VIDEO_TS folder or anything else at path leads libdvdread; empty with
// *error set (and *why, when given) when the path is not something a volume can be read from
// (missing, unreadable, a FIFO, ...).
std::string VolumeRoot(const std::string& path, HRESULT* error, std::string* why = nullptr);

// Why no volume can be read at path, as the tool says it: the system's reason when the path
// itself cannot be read, what it is when it is neither a folder, a file nor a disc device,
// else "no DVD-Video volume (...)" with what stood in the way. Empty when a volume opens.
std::string VolumeProblem(const std::string& path);

// Whether a file name, in any case, is one of a volume's DVD-Video files: VIDEO_TS.IFO, .BUP,
// .VOB, VTS_nn_0.IFO, .BUP, .VOB or VTS_nn_k.VOB (k 1 to 9) for a title set nn of 1 to sets.
bool IsVolumeFile(std::string name, int sets);

}  // namespace mp::dvd
