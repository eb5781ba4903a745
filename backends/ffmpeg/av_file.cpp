#include "backends/ffmpeg/av_file.h"

#include "backends/ffmpeg/h264_sps.h"

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>

namespace mp::ffmpeg {

namespace {

struct DictionaryFreer {
  void operator()(AVDictionary* d) const { av_dict_free(&d); }
};
using DictionaryPtr = std::unique_ptr<AVDictionary, DictionaryFreer>;

// Closes a POSIX descriptor.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

void DropLogLine(void*, int, const char*, va_list) {}

HRESULT FromErrno(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
    case EISDIR:
      return HRESULT_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
      return E_ACCESSDENIED;
    case ENOMEM:
      return E_OUTOFMEMORY;
    default:
      return E_FAIL;
  }
}

uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t Le16(const uint8_t* p) {
  return uint16_t(p[0] | p[1] << 8);
}

bool ReadAt(int fd, uint64_t offset, size_t size, std::vector<uint8_t>* buf) {
  buf->resize(size);
  size_t got = 0;
  while (got < size) {
    ssize_t n = ::pread(fd, buf->data() + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  buf->resize(got);
  return got == size;
}

// Format records are small; anything larger is not one that we would hand on.
constexpr size_t kMaxRecord = 64 * 1024;
// The AVI header list holds the stream lists; super indexes make it a few kilobytes at most,
// and a larger one is read no further than this.
constexpr size_t kMaxHeaderList = 1024 * 1024;

// WAV: the one stream's record is the "fmt " chunk, found among the chunks before "data".
std::vector<StoredFormat> ReadWavFormat(int fd) {
  std::vector<uint8_t> head;
  uint64_t pos = 12;
  for (int chunk = 0; chunk < 64; ++chunk) {
    if (!ReadAt(fd, pos, 8, &head)) break;
    uint32_t id = Le32(head.data()), size = Le32(head.data() + 4);
    if (id == Fourcc("fmt ")) {
      std::vector<StoredFormat> out(1);
      if (size >= sizeof(uint16_t) * 8 && size <= kMaxRecord &&
          ReadAt(fd, pos + 8, size, &out[0].bytes))
        return out;
      return {};
    }
    if (id == Fourcc("data")) break;
    pos += 8 + uint64_t(size) + (size & 1);  // chunks are padded to even sizes
  }
  return {};
}

// AVI: "RIFF" "AVI " then "LIST" "hdrl" holding one "LIST" "strl" per stream, in stream order,
// each with its "strf" record.
std::vector<StoredFormat> ReadAviFormats(int fd) {
  std::vector<uint8_t> head;
  if (!ReadAt(fd, 12, 12, &head) || Le32(head.data()) != Fourcc("LIST") ||
      Le32(head.data() + 8) != Fourcc("hdrl"))
    return {};
  size_t listSize = std::min<size_t>(Le32(head.data() + 4), kMaxHeaderList);
  std::vector<uint8_t> list;
  ReadAt(fd, 24, listSize >= 4 ? listSize - 4 : 0, &list);  // a short read keeps what came

  std::vector<StoredFormat> out;
  size_t pos = 0;
  while (pos + 8 <= list.size()) {
    uint32_t id = Le32(&list[pos]);
    size_t size = Le32(&list[pos + 4]);
    size_t body = pos + 8;
    if (size > list.size() - body) size = list.size() - body;
    if (id == Fourcc("LIST") && size >= 4 && Le32(&list[body]) == Fourcc("strl")) {
      StoredFormat stream;
      size_t p = body + 4, end = body + size;
      while (p + 8 <= end) {
        uint32_t sid = Le32(&list[p]);
        size_t ssize = std::min<size_t>(Le32(&list[p + 4]), end - (p + 8));
        if (sid == Fourcc("strf") && ssize <= kMaxRecord)
          stream.bytes.assign(list.begin() + static_cast<ptrdiff_t>(p + 8),
                              list.begin() + static_cast<ptrdiff_t>(p + 8 + ssize));
        p += 8 + ssize + (ssize & 1);
      }
      out.push_back(std::move(stream));
    }
    pos = body + size + (size & 1);
  }
  return out;
}

// Keeps a stored record only where it describes the stream that the demuxer made of it: the
// demuxer may skip or reorder streams of odd files, and a record that disagrees with it would
// tell the caller something that the back end does not deliver.
void CheckStoredFormats(const AVFormatContext& ctx, std::vector<StoredFormat>* stored) {
  stored->resize(ctx.nb_streams);
  for (unsigned i = 0; i < ctx.nb_streams; ++i) {
    auto& bytes = (*stored)[i].bytes;
    const AVCodecParameters& par = *ctx.streams[i]->codecpar;
    bool ok = false;
    if (par.codec_type == AVMEDIA_TYPE_AUDIO && bytes.size() >= 16) {
      uint16_t tag = Le16(bytes.data());
      // The extensible form names the real format in its sub-format GUID, as the demuxer does.
      uint32_t real = (tag == 0xFFFE && bytes.size() >= 40) ? Le32(bytes.data() + 24) : tag;
      ok = real == par.codec_tag && Le16(bytes.data() + 2) == par.ch_layout.nb_channels &&
           static_cast<int>(Le32(bytes.data() + 4)) == par.sample_rate;
      if (bytes.size() < 18) bytes.resize(18, 0);  // the old 16-byte record has no cbSize
    } else if (par.codec_type == AVMEDIA_TYPE_VIDEO && bytes.size() >= 40) {
      int32_t w = static_cast<int32_t>(Le32(bytes.data() + 4));
      int32_t h = static_cast<int32_t>(Le32(bytes.data() + 8));
      ok = w == par.width && (h == par.height || -int64_t(h) == par.height);
    }
    if (!ok) bytes.clear();
  }
}

std::vector<StoredFormat> ReadStoredFormats(const std::string& path, const AVFormatContext& ctx) {
  std::vector<StoredFormat> stored;
  const char* name = ctx.iformat ? ctx.iformat->name : "";
  bool wav = std::strcmp(name, "wav") == 0, avi = std::strcmp(name, "avi") == 0;
  if (wav || avi) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::vector<uint8_t> riff;
    if (fd.get() >= 0 && ReadAt(fd.get(), 0, 12, &riff) && Le32(riff.data()) == Fourcc("RIFF"))
      stored = wav ? ReadWavFormat(fd.get()) : ReadAviFormats(fd.get());
  }
  CheckStoredFormats(ctx, &stored);
  return stored;
}

// Settles the pixel aspect from what the headers say: the container's own value wins, as
// players take it; else, for H.264, the sequence parameter set in the codec configuration, which
// spares opening a decoder (an H.264 decoder costs more than the rest of a probe together).
void ReadPixelAspects(AVFormatContext& ctx) {
  for (unsigned i = 0; i < ctx.nb_streams; ++i) {
    AVStream& st = *ctx.streams[i];
    AVCodecParameters& par = *st.codecpar;
    if (par.codec_type != AVMEDIA_TYPE_VIDEO) continue;
    if (st.sample_aspect_ratio.num > 0 && st.sample_aspect_ratio.den > 0) {
      par.sample_aspect_ratio = st.sample_aspect_ratio;
    } else if (par.sample_aspect_ratio.num == 0 && par.codec_id == AV_CODEC_ID_H264) {
      PixelAspect aspect;
      if (H264PixelAspect(par.extradata, static_cast<size_t>(std::max(par.extradata_size, 0)),
                          &aspect))
        par.sample_aspect_ratio =
            aspect.num ? AVRational{aspect.num, aspect.den} : AVRational{1, 1};
    }
  }
}

// Whether the headers left a field unknown that the media type or the length needs. Formats
// without a header (MPEG program and transport streams, elementary streams) learn their streams
// only from packets.
bool NeedsPackets(const AVFormatContext& ctx) {
  if ((ctx.ctx_flags & AVFMTCTX_NOHEADER) || ctx.nb_streams == 0) return true;
  for (unsigned i = 0; i < ctx.nb_streams; ++i) {
    const AVStream& st = *ctx.streams[i];
    const AVCodecParameters& par = *st.codecpar;
    switch (par.codec_type) {
      case AVMEDIA_TYPE_VIDEO:
        if (par.codec_id == AV_CODEC_ID_NONE || par.width <= 0 || par.height <= 0) return true;
        if (StreamFrameRate(st) <= 0) return true;
        // Pixel shape decides the format block; most containers leave it to the bitstream.
        // Uncompressed frames carry no aspect of their own: theirs is square.
        if (par.sample_aspect_ratio.num == 0 && par.codec_id != AV_CODEC_ID_RAWVIDEO) return true;
        break;
      case AVMEDIA_TYPE_AUDIO:
        if (par.codec_id == AV_CODEC_ID_NONE || par.sample_rate <= 0 ||
            par.ch_layout.nb_channels <= 0)
          return true;
        break;
      default:
        break;
    }
  }
  return false;
}

// Where nothing states a length, a file of constant rate holds what its data holds: WAV files
// of streaming recorders declare "length unknown" (a data size of 0xFFFFFFFF, or larger than
// the file), and their length is the bytes after the header over the byte rate.
void EstimateLengthFromBitRate(AVFormatContext& ctx, int64_t dataStart, int64_t fileSize) {
  if (ctx.duration != AV_NOPTS_VALUE && ctx.duration > 0) return;
  int64_t bitRate = 0;
  for (unsigned i = 0; i < ctx.nb_streams; ++i) {
    const AVStream& st = *ctx.streams[i];
    if (st.duration != AV_NOPTS_VALUE && st.duration > 0) return;
    if (st.codecpar->bit_rate <= 0 || st.codecpar->bit_rate > INT64_MAX / 2 - bitRate) return;
    bitRate += st.codecpar->bit_rate;
  }
  if (bitRate <= 0 || dataStart < 0 || fileSize <= dataStart) return;
  double seconds = static_cast<double>(fileSize - dataStart) * 8 / static_cast<double>(bitRate);
  if (seconds > 0 && seconds < 1e9) ctx.duration = static_cast<int64_t>(seconds * AV_TIME_BASE);
}

// The one kept file; see KeepOpenedFile.
struct KeptFile {
  std::mutex m;
  OpenedFile file;
};
KeptFile& Kept() {
  static KeptFile k;
  return k;
}

bool TakeKept(const OpenedFile::Identity& id, OpenedFile* out) {
  KeptFile& k = Kept();
  std::lock_guard<std::mutex> lock(k.m);
  if (!k.file.ctx || !(k.file.identity == id)) return false;
  *out = std::move(k.file);
  k.file = OpenedFile{};
  return true;
}

}  // namespace

void KeepOpenedFile(OpenedFile&& file) {
  constexpr int64_t kSettledNs = 2'000'000'000;
  if (!file.ctx || file.identity.mtimeNs > file.openedAtNs - kSettledNs) return;
  OpenedFile previous;  // closed outside the lock
  KeptFile& k = Kept();
  std::lock_guard<std::mutex> lock(k.m);
  previous = std::move(k.file);
  k.file = std::move(file);
}

void SilenceFfmpegLogging() {
  static std::once_flag once;
  std::call_once(once, [] {
    av_log_set_level(AV_LOG_QUIET);
    av_log_set_callback(DropLogLine);
    // FFmpeg allocates what a header declares before it reads it: a 4 KB WAV whose INFO tag
    // claims 2 GB took 2 GB. No single block a probe needs comes near this (a frame plane of
    // 8K video is 66 MB, FFmpeg's own cap on a Matroska element 256 MB); a larger request
    // fails as out of memory and costs the file that tag or that stream.
    av_max_alloc(kMaxFfmpegAllocation);
  });
}

HRESULT OpenMediaFile(const std::string& path, OpenedFile* out, Reuse reuse) {
  SilenceFfmpegLogging();
  // The format context goes before the I/O that it reads from.
  out->ctx.reset();
  out->io.reset();
  out->stored.clear();
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  out->openedAtNs = static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
  struct stat sb {};
  if (path.empty() || ::stat(path.c_str(), &sb) != 0)
    return FromErrno(path.empty() ? ENOENT : errno);
  // Only regular files: a folder is no media file, and a FIFO or a device would block the
  // demuxer or feed it without end. The probe refuses them too, and both answer alike.
  if (!S_ISREG(sb.st_mode)) return HRESULT_FILE_NOT_FOUND;
  out->identity = {static_cast<uint64_t>(sb.st_dev), static_cast<uint64_t>(sb.st_ino),
                   static_cast<int64_t>(sb.st_size),
                   static_cast<int64_t>(sb.st_mtim.tv_sec) * 1000000000 + sb.st_mtim.tv_nsec};
  if (reuse == Reuse::kTakeKept && TakeKept(out->identity, out)) return S_OK;

  // Only the file protocol: a name such as "http://..." or "concat:a|b" is a file name here,
  // never a request to reach the network or other files.
  AVDictionary* raw = nullptr;
  av_dict_set(&raw, "protocol_whitelist", "file", 0);
  DictionaryPtr ioOptions(raw);
  AVIOContext* io = nullptr;
  std::string url = "file:" + path;
  raw = ioOptions.release();
  int err = avio_open2(&io, url.c_str(), AVIO_FLAG_READ, nullptr, &raw);
  ioOptions.reset(raw);
  if (err < 0) return FromErrno(AVUNERROR(err));
  out->io.reset(io);

  const AVInputFormat* format = nullptr;
  // The probe looks at the bytes and takes the name's extension as a hint. A score of 1 is
  // the extension alone, with nothing in the bytes that its demuxer knows (an empty file, noise
  // under a media name): no demuxer recognises such a file.
  int score = av_probe_input_buffer2(out->io.get(), &format, url.c_str(), nullptr, 0, 0);
  if (score <= 1 || !format) return VFW_E_UNKNOWN_FILE_TYPE;

  AVFormatContext* ctx = avformat_alloc_context();
  if (!ctx) return E_OUTOFMEMORY;
  ctx->pb = out->io.get();
  ctx->protocol_whitelist = av_strdup("file");
  // On failure avformat_open_input frees the context itself.
  err = avformat_open_input(&ctx, url.c_str(), format, nullptr);
  if (err < 0) return err == AVERROR(ENOMEM) ? E_OUTOFMEMORY : VFW_E_INVALID_FILE_FORMAT;
  out->ctx.reset(ctx);

  ReadPixelAspects(*ctx);
  const int64_t headerEnd = avio_tell(out->io.get());
  if (NeedsPackets(*ctx)) {
    err = avformat_find_stream_info(ctx, nullptr);
    if (err < 0 && ctx->nb_streams == 0) return VFW_E_INVALID_FILE_FORMAT;
    ReadPixelAspects(*ctx);
  }
  if (ctx->nb_streams == 0) return VFW_E_INVALID_FILE_FORMAT;
  EstimateLengthFromBitRate(*ctx, headerEnd, avio_size(out->io.get()));
  out->stored = ReadStoredFormats(path, *ctx);
  return S_OK;
}

bool IsMediaStream(const AVStream& st) {
  switch (st.codecpar->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
    case AVMEDIA_TYPE_AUDIO:
    case AVMEDIA_TYPE_SUBTITLE:
      return true;
    default:
      return false;
  }
}

double StreamLengthSeconds(const AVFormatContext& ctx, const AVStream& st) {
  if (st.duration != AV_NOPTS_VALUE && st.duration > 0 && st.time_base.den > 0)
    return static_cast<double>(st.duration) * av_q2d(st.time_base);
  if (ctx.duration != AV_NOPTS_VALUE && ctx.duration > 0)
    return static_cast<double>(ctx.duration) / AV_TIME_BASE;
  // Demuxers that fill only their streams' lengths (AVI) leave the container's to us.
  double longest = -1;
  for (unsigned i = 0; i < ctx.nb_streams; ++i) {
    const AVStream& o = *ctx.streams[i];
    if (o.duration != AV_NOPTS_VALUE && o.duration > 0 && o.time_base.den > 0)
      longest = std::max(longest, static_cast<double>(o.duration) * av_q2d(o.time_base));
  }
  return longest;
}

double StreamFrameRate(const AVStream& st) {
  if (st.avg_frame_rate.num > 0 && st.avg_frame_rate.den > 0) return av_q2d(st.avg_frame_rate);
  if (st.r_frame_rate.num > 0 && st.r_frame_rate.den > 0) return av_q2d(st.r_frame_rate);
  return 0;
}

}  // namespace mp::ffmpeg
