#include "backends/dvd/dvd_volume.h"

#include <dirent.h>
#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>
#include <dvdread/ifo_types.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>

#include "backends/dvd/languages.h"
#include "platform/com/log.h"

namespace mp::dvd {
namespace {

// The DVD-Video limits that bound every count read from an IFO.
constexpr unsigned kMaxTitles = 99;
constexpr unsigned kMaxTitleSets = 99;
constexpr unsigned kMaxAudioStreams = 8;
constexpr unsigned kMaxSubpictureStreams = 32;

// Where the fields of an IFO's tables stand, in bytes from the start of the table or entry.
namespace ifo {
// Every table (TT_SRPT, PTL_MAIT, VTS_PTT_SRPT, VTS_PGCIT) opens with the same 8-byte head: the
// number of its entries (16 bits), a field of its own (16 bits: PTL_MAIT's count of title sets),
// and the offset of its last byte (32 bits). Its entries follow the head.
constexpr uint64_t kHeadCount = 0;
constexpr uint64_t kHeadOwn = 2;
constexpr uint64_t kHeadLastByte = 4;
constexpr uint64_t kHeadSize = 8;
// A program chain (PGC) opens with 12 bytes: two zero bytes, the program and cell counts, the
// play time (four BCD bytes: hours, minutes, seconds, frames with the rate in its top two bits)
// and the prohibited user operations (32 bits, the top 7 reserved).
constexpr size_t kChainHeadSize = 12;
constexpr size_t kChainTime = 4;
constexpr size_t kChainUops = 8;
constexpr uint32_t kChainUopsMask = 0x01FFFFFF;
// VTS_PTT_SRPT: per title, the offset (32 bits) of its chapter list; the first chapter of the
// list starts with the number (16 bits) of its chain.
constexpr uint64_t kTitleUnitSize = 4;
// VTS_PGCIT: per chain, an 8-byte search pointer: the parental id bits (16 bits at 2) and the
// chain's offset in the table (32 bits at 4).
constexpr uint64_t kChainPointerSize = 8;
constexpr uint64_t kChainPointerParental = 2;
constexpr uint64_t kChainPointerStart = 4;
// TT_SRPT: per title 12 bytes: the playback type, the chapter count (16 bits at 2), the title
// set and the title's number in that set.
constexpr uint64_t kTitleEntrySize = 12;
constexpr size_t kTitlePlaybackType = 0;
constexpr size_t kTitleChapters = 2;
constexpr size_t kTitleSet = 6;
constexpr size_t kTitleInSet = 7;
// PTL_MAIT: per country 8 bytes: the country code (16 bits) and the offset (16 bits at 4) of its
// levels, which hold 8 levels of (title sets + 1) 16-bit fields, level 8 first.
constexpr uint64_t kCountrySize = 8;
constexpr uint64_t kCountryCode = 0;
constexpr uint64_t kCountryLevels = 4;
constexpr unsigned kParentalLevels = 8;
}  // namespace ifo

struct IfoCloser {
  void operator()(ifo_handle_t* h) const { ifoClose(h); }
};
using IfoPtr = std::unique_ptr<ifo_handle_t, IfoCloser>;

// libdvdread's messages (its banner about the missing CSS library among them) go to the kit's
// logger, never to the terminal.
void LogFromLibdvdread(void*, dvd_logger_level_t level, const char* format, va_list args) {
  char text[1024];
  std::vsnprintf(text, sizeof text, format, args);
  LogLevel ours = level == DVD_LOGGER_LEVEL_ERROR  ? LogLevel::kError
                  : level == DVD_LOGGER_LEVEL_WARN ? LogLevel::kWarning
                  : level == DVD_LOGGER_LEVEL_INFO ? LogLevel::kInfo
                                                   : LogLevel::kDebug;
  // One logger line per line of the message; the banner comes as one multi-line text.
  std::string_view rest(text);
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (!line.empty()) LogMessage(ours, "libdvdread", line);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
}
constexpr dvd_logger_cb kLogger = {LogFromLibdvdread};

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

HRESULT FromErrno(int e) {
  if (e == EACCES || e == EPERM) return E_ACCESSDENIED;
  if (e == ENOTDIR) return HRESULT_PATH_NOT_FOUND;
  return HRESULT_FILE_NOT_FOUND;
}

// BCD byte to binary, or -1 when a digit is not one.
int FromBcd(uint8_t b) {
  int hi = b >> 4, lo = b & 0x0F;
  if (hi > 9 || lo > 9) return -1;
  return hi * 10 + lo;
}

LCID LanguageOf(uint16_t code) {
  return LcidFromLanguageCode(static_cast<char>(code >> 8), static_cast<char>(code & 0xFF));
}

DVD_VideoAttributes Video(const video_attr_t& v) {
  DVD_VideoAttributes a{};
  bool pal = v.video_format == 1;
  bool wide = v.display_aspect_ratio == 3;
  a.ulAspectX = wide ? 16 : 4;
  a.ulAspectY = wide ? 9 : 3;
  // Pan-scan and letterbox apply to a 16:9 picture shown on a 4:3 screen; permitted_df counts
  // down from "both" (0) over "pan-scan only" (1) and "letterbox only" (2) to "neither".
  a.fPanscanPermitted = wide && (v.permitted_df == 0 || v.permitted_df == 1);
  a.fLetterboxPermitted = wide && (v.permitted_df == 0 || v.permitted_df == 2);
  a.ulFrameRate = pal ? 50 : 60;  // fields per second, as the framework counts
  a.ulFrameHeight = pal ? 576 : 480;
  a.Compression = v.mpeg_version == 0   ? DVD_VideoCompression_MPEG1
                  : v.mpeg_version == 1 ? DVD_VideoCompression_MPEG2
                                        : DVD_VideoCompression_Other;
  a.fLine21Field1InGOP = v.line21_cc_1;
  a.fLine21Field2InGOP = v.line21_cc_2;
  static constexpr ULONG kWidths[4] = {720, 704, 352, 352};
  a.ulSourceResolutionX = kWidths[v.picture_size & 3];
  a.ulSourceResolutionY = v.picture_size == 3 ? a.ulFrameHeight / 2 : a.ulFrameHeight;
  a.fIsSourceLetterboxed = v.letterboxed;
  a.fIsFilmMode = v.film_mode;
  return a;
}

DVD_AudioAttributes Audio(const audio_attr_t& au) {
  DVD_AudioAttributes a{};
  a.AppMode = au.application_mode == 1   ? DVD_AudioMode_Karaoke
              : au.application_mode == 2 ? DVD_AudioMode_Surround
                                         : DVD_AudioMode_None;
  uint8_t appData = 0;
  std::memcpy(&appData, &au.app_info, 1);
  a.AppModeData = appData;
  // For MPEG audio the quantization field says whether dynamic range control is on.
  bool drc = au.quantization == 1;
  switch (au.audio_format) {
    case 0:
      a.AudioFormat = DVD_AudioFormat_AC3;
      break;
    case 2:
      a.AudioFormat = drc ? DVD_AudioFormat_MPEG1_DRC : DVD_AudioFormat_MPEG1;
      break;
    case 3:
      a.AudioFormat = drc ? DVD_AudioFormat_MPEG2_DRC : DVD_AudioFormat_MPEG2;
      break;
    case 4:
      a.AudioFormat = DVD_AudioFormat_LPCM;
      break;
    case 6:
      a.AudioFormat = DVD_AudioFormat_DTS;
      break;
    case 7:
      a.AudioFormat = DVD_AudioFormat_SDDS;
      break;
    default:
      a.AudioFormat = DVD_AudioFormat_Other;
      break;
  }
  a.Language = au.lang_type == 1 ? LanguageOf(au.lang_code) : 0;
  a.LanguageExtension = au.code_extension <= 4 ? static_cast<DVD_AUDIO_LANG_EXT>(au.code_extension)
                                               : DVD_AUD_EXT_NotSpecified;
  a.fHasMultichannelInfo = au.multichannel_extension;
  a.dwFrequency = au.sample_frequency == 1 ? 96000 : 48000;
  // Only linear PCM has a sample size; 3 is reserved there.
  static constexpr BYTE kBits[4] = {16, 20, 24, 0};
  a.bQuantization = a.AudioFormat == DVD_AudioFormat_LPCM ? kBits[au.quantization & 3] : 0;
  a.bNumberOfChannels = static_cast<BYTE>(au.channels + 1);
  return a;
}

DVD_SubpictureAttributes Subpicture(const subp_attr_t& s) {
  DVD_SubpictureAttributes a{};
  a.Type = s.type == 0   ? DVD_SPType_NotSpecified
           : s.type == 1 ? DVD_SPType_Language
                         : DVD_SPType_Other;
  a.CodingMode = s.code_mode == 0   ? DVD_SPCoding_RunLength
                 : s.code_mode == 1 ? DVD_SPCoding_Extended
                                    : DVD_SPCoding_Other;
  a.Language = s.type == 1 ? LanguageOf(s.lang_code) : 0;
  switch (s.code_extension) {
    case 1:
    case 2:
    case 3:
    case 5:
    case 6:
    case 7:
    case 9:
    case 13:
    case 14:
    case 15:
      a.LanguageExtension = static_cast<DVD_SUBPICTURE_LANG_EXT>(s.code_extension);
      break;
    default:
      a.LanguageExtension = DVD_SP_EXT_NotSpecified;
  }
  return a;
}

DVD_MenuAttributes Menu(uint8_t regionMask, const video_attr_t& video, unsigned audioCount,
                        const audio_attr_t& audio, unsigned subpCount, const subp_attr_t& subp) {
  DVD_MenuAttributes m{};
  for (int i = 0; i < 8; ++i) m.fCompatibleRegion[i] = (regionMask & (1u << i)) == 0;
  m.VideoAttributes = Video(video);
  m.fAudioPresent = audioCount > 0;
  if (m.fAudioPresent) m.AudioAttributes = Audio(audio);
  m.fSubpicturePresent = subpCount > 0;
  if (m.fSubpicturePresent) m.SubpictureAttributes = Subpicture(subp);
  return m;
}

// An IFO file of the volume as bytes: every read is checked against the file's end. The
// program chain tables are read here rather than through libdvdread, whose chain reader frees
// a damaged chain's command table twice.
class IfoBytes {
 public:
  IfoBytes(dvd_reader_t* reader, int set) {
    for (dvd_read_domain_t domain : {DVD_READ_INFO_FILE, DVD_READ_INFO_BACKUP_FILE}) {
      file_ = DVDOpenFile(reader, set, domain);
      if (!file_) continue;
      ssize_t blocks = DVDFileSize(file_);
      if (blocks > 0) {
        size_ = static_cast<uint64_t>(blocks) * DVD_VIDEO_LB_LEN;
        break;
      }
      DVDCloseFile(file_);
      file_ = nullptr;
    }
  }
  ~IfoBytes() {
    if (file_) DVDCloseFile(file_);
  }
  IfoBytes(const IfoBytes&) = delete;
  IfoBytes& operator=(const IfoBytes&) = delete;

  bool Read(uint64_t offset, void* out, size_t n) {
    if (!file_ || offset > size_ || n > size_ - offset || offset > INT32_MAX) return false;
    if (DVDFileSeek(file_, static_cast<int32_t>(offset)) != static_cast<int32_t>(offset))
      return false;
    return DVDReadBytes(file_, out, n) == static_cast<ssize_t>(n);
  }
  bool U16(uint64_t offset, uint16_t* v) {
    uint8_t b[2];
    if (!Read(offset, b, 2)) return false;
    *v = static_cast<uint16_t>((b[0] << 8) | b[1]);
    return true;
  }
  bool U32(uint64_t offset, uint32_t* v) {
    uint8_t b[4];
    if (!Read(offset, b, 4)) return false;
    *v = BigEndian32(b);
    return true;
  }

  // The head of the table at sector (0: the IFO has none).
  struct Table {
    uint64_t at = 0;   // its first byte in the file
    uint64_t end = 0;  // one past its last byte, as the table says
    uint16_t count = 0;
    uint16_t own = 0;
  };
  bool TableAt(uint32_t sector, Table* t) {
    uint32_t last = 0;
    t->at = uint64_t{sector} * DVD_VIDEO_LB_LEN;
    if (sector == 0 || !U16(t->at + ifo::kHeadCount, &t->count) ||
        !U16(t->at + ifo::kHeadOwn, &t->own) || !U32(t->at + ifo::kHeadLastByte, &last))
      return false;
    t->end = t->at + uint64_t{last} + 1;
    return true;
  }

  static uint32_t BigEndian32(const uint8_t* b) {
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  }

 private:
  dvd_file_t* file_ = nullptr;
  uint64_t size_ = 0;
};

// What a title needs of a program chain: its parental id, play time and prohibited operations.
struct Chain {
  uint16_t parentalMask = 0;
  uint8_t time[4] = {};
  uint32_t uops = 0;
};

// A chain's 12-byte head (zero, program and cell counts, play time, prohibited operations) at
// offset, which must lie inside its table.
bool ReadChainHead(IfoBytes& ifo, uint64_t offset, uint64_t tableEnd, Chain* chain) {
  uint8_t head[ifo::kChainHeadSize];
  if (offset + sizeof head > tableEnd || !ifo.Read(offset, head, sizeof head)) return false;
  std::memcpy(chain->time, head + ifo::kChainTime, sizeof chain->time);
  // Bit n of the big-endian field is user operation n.
  chain->uops = IfoBytes::BigEndian32(head + ifo::kChainUops) & ifo::kChainUopsMask;
  return true;
}

// The chain that title vtsTitle of a title set starts with: the first chapter's chain number
// from the chapter table (VTS_PTT_SRPT), then that chain in the chain table (VTS_PGCIT).
bool FirstChainOfTitle(IfoBytes& ifo, uint32_t pttSector, uint32_t pgcitSector, unsigned vtsTitle,
                       Chain* chain) {
  IfoBytes::Table ptt;
  if (!ifo.TableAt(pttSector, &ptt) || vtsTitle == 0 || vtsTitle > ptt.count) return false;
  const uint64_t unitAt = ptt.at + ifo::kHeadSize + ifo::kTitleUnitSize * (vtsTitle - 1u);
  uint32_t unit = 0;
  if (unitAt + ifo::kTitleUnitSize > ptt.end || !ifo.U32(unitAt, &unit)) return false;
  // The unit's first entry is the first chapter's: its chain number, then its program number.
  uint16_t pgcn = 0;
  if (ptt.at + uint64_t{unit} + 4 > ptt.end || !ifo.U16(ptt.at + unit, &pgcn) || pgcn == 0)
    return false;

  IfoBytes::Table pgcit;
  if (!ifo.TableAt(pgcitSector, &pgcit) || pgcn > pgcit.count) return false;
  const uint64_t srp = pgcit.at + ifo::kHeadSize + ifo::kChainPointerSize * (pgcn - 1u);
  uint32_t start = 0;
  if (srp + ifo::kChainPointerSize > pgcit.end ||
      !ifo.U16(srp + ifo::kChainPointerParental, &chain->parentalMask) ||
      !ifo.U32(srp + ifo::kChainPointerStart, &start))
    return false;
  return ReadChainHead(ifo, pgcit.at + start, pgcit.end, chain);
}

// One title of the title table (TT_SRPT), as the 12 bytes of its entry hold it.
struct TitleEntry {
  uint8_t playbackType = 0;
  uint16_t chapters = 0;
  uint8_t titleSet = 0;
  uint8_t vtsTitle = 0;
};

// The title table: as many whole entries as the table's own length holds, at most 99. The
// table is read here rather than through libdvdread, which frees a damaged one twice.
std::vector<TitleEntry> ReadTitleTable(IfoBytes& ifo, uint32_t sector) {
  std::vector<TitleEntry> titles;
  IfoBytes::Table table;
  if (!ifo.TableAt(sector, &table)) return titles;
  const uint64_t bytes = table.end - table.at;
  const uint64_t room =
      bytes > ifo::kHeadSize ? (bytes - ifo::kHeadSize) / ifo::kTitleEntrySize : 0;
  const unsigned count = static_cast<unsigned>(std::min<uint64_t>({table.count, room, kMaxTitles}));
  for (unsigned i = 0; i < count; ++i) {
    uint8_t e[ifo::kTitleEntrySize];
    if (!ifo.Read(table.at + ifo::kHeadSize + ifo::kTitleEntrySize * i, e, sizeof e)) break;
    titles.push_back(
        {e[ifo::kTitlePlaybackType],
         static_cast<uint16_t>((e[ifo::kTitleChapters] << 8) | e[ifo::kTitleChapters + 1]),
         e[ifo::kTitleSet], e[ifo::kTitleInSet]});
  }
  return titles;
}

// The parental management table (PTL_MAIT) of the player's country, else of the first: for
// each level 1 to 8 and each title set (0: the menus), the parental id bits that play there.
// Read here for the same reason as the title table.
class ParentalTable {
 public:
  ParentalTable(IfoBytes& ifo, uint32_t sector) {
    IfoBytes::Table table;
    if (!ifo.TableAt(sector, &table) || table.count == 0 || table.own > kMaxTitleSets) return;
    sets_ = table.own;
    PlayerLocale locale = CurrentPlayerLocale();
    const uint16_t wanted = static_cast<uint16_t>((locale.country[0] << 8) | locale.country[1]);
    uint16_t start = 0;
    for (unsigned c = 0; c < table.count; ++c) {
      const uint64_t entry = table.at + ifo::kHeadSize + ifo::kCountrySize * c;
      if (entry + ifo::kCountrySize > table.end) break;
      uint16_t code = 0, offset = 0;
      if (!ifo.U16(entry + ifo::kCountryCode, &code) ||
          !ifo.U16(entry + ifo::kCountryLevels, &offset))
        break;
      if (c == 0 || code == wanted) start = offset;
      if (code == wanted) break;
    }
    const size_t n = size_t{ifo::kParentalLevels} * (sets_ + 1u);
    std::vector<uint8_t> raw(2 * n);
    if (start == 0 || table.at + start + raw.size() > table.end ||
        !ifo.Read(table.at + start, raw.data(), raw.size()))
      return;
    fields_.resize(n);
    for (size_t i = 0; i < n; ++i)
      fields_[i] = static_cast<uint16_t>((raw[2 * i] << 8) | raw[2 * i + 1]);
  }

  // DVD_PARENTAL_LEVEL bits of the levels where a chain with parental id bits mask plays in
  // title set set. Without a table, or for a chain without an id, every level.
  uint32_t Levels(unsigned set, uint16_t mask) const {
    constexpr uint32_t kAll = 0xFF00;
    if (fields_.empty() || mask == 0 || set > sets_) return kAll;
    uint32_t levels = 0;
    // Stored from level 8 down to level 1, each level with the menus and every title set.
    for (unsigned level = 1; level <= ifo::kParentalLevels; ++level)
      if (fields_[(ifo::kParentalLevels - level) * (sets_ + 1u) + set] & mask)
        levels |= 0x80u << level;
    return levels;
  }

 private:
  uint16_t sets_ = 0;
  std::vector<uint16_t> fields_;
};

// The attributes of a title set's titles, from its VTSI_MAT.
DVD_TitleAttributes TitleAttributes(const vtsi_mat_t& vm) {
  DVD_TitleAttributes a{};
  a.VideoAttributes = Video(vm.vts_video_attr);
  a.ulNumberOfAudioStreams = std::min<unsigned>(vm.nr_of_vts_audio_streams, kMaxAudioStreams);
  bool karaoke = false;
  for (unsigned s = 0; s < a.ulNumberOfAudioStreams; ++s) {
    a.AudioAttributes[s] = Audio(vm.vts_audio_attr[s]);
    karaoke = karaoke || a.AudioAttributes[s].AppMode == DVD_AudioMode_Karaoke;
  }
  a.AppMode = karaoke ? DVD_AppMode_Karaoke : DVD_AppMode_Not_Specified;
  a.ulNumberOfSubpictureStreams =
      std::min<unsigned>(vm.nr_of_vts_subp_streams, kMaxSubpictureStreams);
  for (unsigned s = 0; s < a.ulNumberOfSubpictureStreams; ++s)
    a.SubpictureAttributes[s] = Subpicture(vm.vts_subp_attr[s]);
  return a;
}

// The title's time from its first chain's play time, when that is valid BCD.
void SetTitleTime(const Chain& chain, TitleInfo* out) {
  int h = FromBcd(chain.time[0]), m = FromBcd(chain.time[1]), s = FromBcd(chain.time[2]),
      f = FromBcd(chain.time[3] & 0x3F);
  if (h < 0 || m < 0 || m > 59 || s < 0 || s > 59 || f < 0) return;
  const unsigned rate = chain.time[3] >> 6;
  out->time = {static_cast<BYTE>(h), static_cast<BYTE>(m), static_cast<BYTE>(s),
               static_cast<BYTE>(f)};
  out->timeFlags = rate == 1 ? DVD_TC_FLAG_25fps : rate == 3 ? DVD_TC_FLAG_30fps : 0;
  out->timeRead = true;
}

// The title sets that titles name, each opened once, for all of its titles, and closed with
// this; a set whose IFO does not answer is remembered as such.
class TitleSets {
 public:
  struct Set {
    IfoPtr mat;
    std::unique_ptr<IfoBytes> bytes;
  };
  explicit TitleSets(dvd_reader_t* reader) : reader_(reader) {}

  // The set, or null when its IFO cannot be read.
  const Set* Get(unsigned set) {
    auto it = sets_.find(set);
    if (it == sets_.end()) {
      Set ts;
      ts.mat.reset(ifoOpenVTSI(reader_, static_cast<int>(set)));
      if (ts.mat && ts.mat->vtsi_mat) {
        ts.bytes = std::make_unique<IfoBytes>(reader_, static_cast<int>(set));
      } else {
        ts.mat.reset();
      }
      it = sets_.emplace(set, std::move(ts)).first;
    }
    return it->second.mat ? &it->second : nullptr;
  }

 private:
  dvd_reader_t* reader_;
  std::map<unsigned, Set> sets_;
};

}  // namespace

void Volume::ReaderCloser::operator()(dvd_reader_s* r) const {
  DVDClose(r);
}

// The folder that holds VIDEO_TS for a folder named VIDEO_TS in any case: libdvdread looks
// for VIDEO_TS (or video_ts) inside the folder it is given, and steps out of VIDEO_TS itself
// only when the name is in upper case.
std::string AboveVideoTs(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  size_t slash = folder.find_last_of('/');
  std::string_view name =
      std::string_view(folder).substr(slash == std::string::npos ? 0 : slash + 1);
  if (!EqualsNoCase(name, "VIDEO_TS")) return folder;
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : folder.substr(0, slash);
}

namespace {

// What a file that is not a regular one is, for a message.
const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// Whether the file at path can be opened for reading, without waiting on it (it is a regular
// file or a disc device here); errno tells why not.
bool Readable(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// libdvdread opens the volume's files in a folder with a plain open(), which waits for ever
// on a FIFO and reads a device as if it were the file; it looks for each name, in any case,
// in the folder itself, in VIDEO_TS and in video_ts. Every such entry must be a regular file.
bool CheckFolderFiles(const std::string& root, std::string* why) {
  for (const char* sub : {"", "/VIDEO_TS", "/video_ts"}) {
    const std::string dir = root + sub;
    DIR* d = ::opendir(dir.c_str());
    if (!d) continue;
    bool ok = true;
    while (dirent* e = ::readdir(d)) {
      if (!IsVolumeFile(e->d_name, 99)) continue;
      struct stat st {};
      // A dangling link is not opened at all: libdvdread's open fails at once.
      if (::stat((dir + "/" + e->d_name).c_str(), &st) != 0 || S_ISREG(st.st_mode)) continue;
      *why = std::string(*sub ? sub + 1 : "") + (*sub ? "/" : "") + e->d_name + " is " +
             KindOf(st.st_mode);
      ok = false;
      break;
    }
    ::closedir(d);
    if (!ok) return false;
  }
  return true;
}

// Why the video manager of a folder could not be read: the system's reason when no
// VIDEO_TS.IFO or VIDEO_TS.BUP there can be opened, else that none reads as one.
std::string ManagerProblem(const std::string& root) {
  std::string refused;
  bool opened = false;
  for (const char* sub : {"", "/VIDEO_TS", "/video_ts"}) {
    const std::string dir = root + sub;
    DIR* d = ::opendir(dir.c_str());
    if (!d) continue;
    while (dirent* e = ::readdir(d)) {
      if (!EqualsNoCase(e->d_name, "VIDEO_TS.IFO") && !EqualsNoCase(e->d_name, "VIDEO_TS.BUP"))
        continue;
      if (Readable(dir + "/" + e->d_name)) {
        opened = true;
      } else if (refused.empty()) {
        refused = std::string(*sub ? sub + 1 : "") + (*sub ? "/" : "") + e->d_name + ": " +
                  std::strerror(errno);
      }
    }
    ::closedir(d);
  }
  return opened || refused.empty() ? "no readable VIDEO_TS.IFO" : refused;
}

}  // namespace

bool IsVolumeFile(std::string n, int sets) {
  for (char& c : n) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (n == "VIDEO_TS.IFO" || n == "VIDEO_TS.BUP" || n == "VIDEO_TS.VOB") return true;
  if (n.size() != 12 || n.compare(0, 4, "VTS_") != 0 || n[6] != '_' || n[8] != '.') return false;
  if (!std::isdigit(static_cast<unsigned char>(n[4])) ||
      !std::isdigit(static_cast<unsigned char>(n[5])) ||
      !std::isdigit(static_cast<unsigned char>(n[7])))
    return false;
  const int set = (n[4] - '0') * 10 + (n[5] - '0');
  if (set < 1 || set > sets) return false;
  const std::string ext = n.substr(9);
  return ext == "VOB" || (n[7] == '0' && (ext == "IFO" || ext == "BUP"));
}

std::string VolumeRoot(const std::string& path, HRESULT* error, std::string* why) {
  *error = S_OK;
  std::string reason;
  if (!why) why = &reason;
  struct stat st {};
  if (path.empty()) {
    *error = VFW_E_DVD_INVALID_DISC;
    *why = "no DVD-Video volume (no path)";
    return {};
  }
  if (::stat(path.c_str(), &st) != 0) {
    *error = FromErrno(errno);
    *why = std::strerror(errno);
    return {};
  }
  if (S_ISDIR(st.st_mode)) return AboveVideoTs(path);
  if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
    // A FIFO or a character device would block the image reader or feed it a stream.
    *error = VFW_E_DVD_INVALID_DISC;
    *why = "not a folder, a file or a disc device";
    return {};
  }
  // Named by the user, so the system's reason is the answer: an IFO file or an image that
  // cannot be read must not be reported as a damaged volume.
  if (!Readable(path)) {
    *error = FromErrno(errno);
    *why = std::strerror(errno);
    return {};
  }
  if (S_ISBLK(st.st_mode)) return path;
  size_t slash = path.find_last_of('/');
  std::string_view name = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
  if (name.size() > 4 && EqualsNoCase(name.substr(name.size() - 4), ".IFO")) {
    // An IFO file stands for the volume it belongs to.
    if (slash == std::string::npos) return AboveVideoTs(".");
    return AboveVideoTs(slash == 0 ? "/" : path.substr(0, slash));
  }
  return path;  // an image file
}

struct Volume::Manager {
  ifo_handle_t* handle;
};

HRESULT Volume::Open(const std::string& path, std::unique_ptr<Volume>* out, std::string* why) {
  std::string reason;
  if (!why) why = &reason;
  HRESULT hr = S_OK;
  std::string root = VolumeRoot(path, &hr, why);
  if (FAILED(hr)) return hr;
  struct stat st {};
  const bool folder = ::stat(root.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  if (folder && !CheckFolderFiles(root, why)) {
    *why = "no DVD-Video volume (" + *why + ")";
    return VFW_E_DVD_INVALID_DISC;
  }
  std::unique_ptr<Volume> v(new Volume);
  v->reader_.reset(DVDOpen2(nullptr, &kLogger, root.c_str()));
  IfoPtr vmg(v->reader_ ? ifoOpenVMGI(v->reader_.get()) : nullptr);
  if (!vmg || !vmg->vmgi_mat) {
    *why = "no DVD-Video volume (" + (folder ? ManagerProblem(root) : "no readable VIDEO_TS.IFO") +
           ")";
    return VFW_E_DVD_INVALID_DISC;
  }
  if (folder) v->folder_ = root;
  v->Read(Manager{vmg.get()});
  *out = std::move(v);
  return S_OK;
}

std::string VolumeProblem(const std::string& path) {
  std::unique_ptr<Volume> volume;
  std::string why;
  return SUCCEEDED(Volume::Open(path, &volume, &why)) ? std::string() : why;
}

Volume::~Volume() = default;

void Volume::Read(const Manager& manager) {
  const vmgi_mat_t& mat = *manager.handle->vmgi_mat;
  info_.volumes = mat.vmg_nr_of_volumes;
  info_.volume = mat.vmg_this_volume_nr;
  // The IFO counts sides from 1, as the framework does; a single-sided disc says 1.
  info_.side = mat.disc_side == 2 ? DVD_SIDE_B : DVD_SIDE_A;
  info_.regionMask = static_cast<uint8_t>((mat.vmg_category >> 16) & 0xFF);
  info_.vmg = Menu(info_.regionMask, mat.vmgm_video_attr, mat.nr_of_vmgm_audio_streams,
                   mat.vmgm_audio_attr, mat.nr_of_vmgm_subp_streams, mat.vmgm_subp_attr);
  titleSets_ = mat.vmg_nr_of_title_sets;

  IfoBytes vmgBytes(reader_.get(), 0);
  Chain first;
  if (mat.first_play_pgc != 0 &&
      ReadChainHead(vmgBytes, mat.first_play_pgc, uint64_t{mat.vmgi_last_byte} + 1, &first))
    info_.firstPlayUops = first.uops;
  const std::vector<TitleEntry> titles = ReadTitleTable(vmgBytes, mat.tt_srpt);
  // Without the table every title plays at every level; a damaged table counts as absent.
  const ParentalTable parental(vmgBytes, mat.ptl_mait);
  info_.titles.resize(titles.size());

  TitleSets sets(reader_.get());
  for (size_t i = 0; i < titles.size(); ++i) {
    const TitleEntry& t = titles[i];
    TitleInfo& out = info_.titles[i];
    out.chapters = t.chapters;
    // The title table holds the title's own bans on UOP 0 and 1; its chain holds the rest.
    // Bits 0 and 1 of the playback type are the bans on UOP 0 and 1.
    out.uops = t.playbackType & (UOP_FLAG_Play_Title_Or_AtTime | UOP_FLAG_Play_Chapter);
    out.parentalLevels = parental.Levels(0, 0);
    const unsigned set = t.titleSet;
    if (set == 0 || set > titleSets_ || set > kMaxTitleSets || t.vtsTitle == 0) continue;
    const TitleSets::Set* ts = sets.Get(set);
    if (!ts) continue;
    const vtsi_mat_t& vm = *ts->mat->vtsi_mat;
    out.menu = Menu(info_.regionMask, vm.vtsm_video_attr, vm.nr_of_vtsm_audio_streams,
                    vm.vtsm_audio_attr, vm.nr_of_vtsm_subp_streams, vm.vtsm_subp_attr);
    out.attributes = TitleAttributes(vm);
    out.attributesRead = true;

    // The title's time is that of the program chain its first chapter starts in; either
    // table may be missing or damaged, and the attributes stand without them.
    Chain chain;
    if (!FirstChainOfTitle(*ts->bytes, vm.vts_ptt_srpt, vm.vts_pgcit, t.vtsTitle, &chain)) continue;
    out.uops |= chain.uops;
    out.parentalLevels = parental.Levels(set, chain.parentalMask);
    SetTitleTime(chain, &out);
  }
}

}  // namespace mp::dvd
