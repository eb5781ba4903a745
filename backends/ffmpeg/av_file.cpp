#include "backends/ffmpeg/av_file.h"

#include "backends/ffmpeg/av_source.h"
#include "backends/ffmpeg/avi_index.h"
#include "backends/ffmpeg/file_rules.h"
#include "backends/ffmpeg/format_probe.h"

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "backends/ffmpeg/format_names.h"
#include "backends/ffmpeg/matroska_tags.h"
#include "backends/ffmpeg/mp4_index.h"
#include "backends/ffmpeg/mxf_index.h"
#include "backends/ffmpeg/packet_census.h"
#include "backends/ffmpeg/stream_search.h"
#include "platform/com/unique_fd.h"

namespace mp::ffmpeg {

namespace {

struct DictionaryFreer {
  void operator()(AVDictionary* d) const { av_dict_free(&d); }
};
using DictionaryPtr = std::unique_ptr<AVDictionary, DictionaryFreer>;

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

// The first bytes of a file (fewer for a shorter one).
std::string FileHead(io::ByteSource& src, size_t size) {
  std::vector<uint8_t> buf;
  ReadAt(src, 0, size, &buf);
  return std::string(buf.begin(), buf.end());
}

// Whether an MP4 or QuickTime file has its index (the "moov" box) among its top-level boxes.
bool HasMovieBox(io::ByteSource& src) {
  std::vector<uint8_t> head;
  uint64_t pos = 0;
  for (int box = 0; box < 1024 && ReadAt(src, pos, 16, &head); ++box) {
    uint64_t size =
        uint32_t(head[0]) << 24 | uint32_t(head[1]) << 16 | uint32_t(head[2]) << 8 | head[3];
    if (std::memcmp(head.data() + 4, "moov", 4) == 0) return true;
    if (size == 1)  // a 64-bit size follows the type
      for (int i = 8; i < 16; ++i) size = (i == 8 ? 0 : size << 8) | head[static_cast<size_t>(i)];
    if (size < 8) return false;  // 0: the box runs to the end of the file
    pos += size;
  }
  return false;
}

// Why a demuxer that recognised a file cannot read it, in a user's words: what is missing
// where FFmpeg's formats need it, else what FFmpeg says.
std::string UnreadableReason(io::ByteSource& src, const AVInputFormat& format, int err) {
  const char* name = format.name ? format.name : "";
  std::string head = FileHead(src, 12);
  // A MIDI file (Standard MIDI, or RIFF RMID) holds notes, not sound: whichever demuxer its
  // bytes happened to resemble (the MPEG-TS probe counts sync bytes anywhere), it is no media
  // file that the kit reads.
  if (head.compare(0, 4, "MThd") == 0 ||
      (head.compare(0, 4, "RIFF") == 0 && head.size() >= 12 && head.compare(8, 4, "RMID") == 0))
    return "not a media file";
  if (std::strcmp(name, "wav") == 0) {
    if (head.compare(0, 4, "RIFX") == 0) return "format not supported: big-endian WAV";
    RiffChunk data;
    if (!FindRiffChunk(src, Fourcc("data"), &data)) return "no data chunk";
    if (!FindRiffChunk(src, Fourcc("fmt "), &data)) return "no format chunk";
  }
  if (std::strstr(name, "mp4") && !HasMovieBox(src)) return "no index (the file was not finished)";
  if (err == AVERROR_PATCHWELCOME)
    return "format not supported: " + ContainerFormatName(format, head);
  if (err == AVERROR_EOF) return "the file is cut short";
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, text, sizeof text);
  std::string words = text;
  if (!words.empty())
    words[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(words[0])));
  return "damaged " + ContainerFormatName(format, head) + " file (" + words + ")";
}

// Records why OpenMediaFile fails; the error codes of the file system speak for themselves.
HRESULT Failed(HRESULT hr, OpenedFile* out, std::string reason = {}) {
  if (reason.empty()) {
    if (hr == HRESULT_FILE_NOT_FOUND)
      reason = "no such file";
    else if (hr == E_ACCESSDENIED)
      reason = "permission denied";
    else if (hr == E_OUTOFMEMORY)
      reason = "out of memory";
    else
      reason = "cannot be opened";
  }
  out->problem = std::move(reason);
  return hr;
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

// The kept file, where it is that file unchanged and holds the index that the caller needs.
bool TakeKept(const OpenedFile::Identity& id, bool cut, OpenedFile* out) {
  KeptFile& k = Kept();
  std::lock_guard<std::mutex> lock(k.m);
  if (!k.file.ctx || !(k.file.identity == id) || (k.file.cutIndex && !cut)) return false;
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

namespace {

// Whether a file opened through the cut view of its movie (mp4_index.h) answers as the whole
// file would: the rules below that read packets or the index past its first samples would not.
bool CutViewAnswers(const AVFormatContext& ctx) {
  if (NeedsPackets(ctx)) return false;  // avformat_find_stream_info reads on for megabytes
  for (unsigned i = 0; i < ctx.nb_streams; ++i) {
    const AVStream& st = *ctx.streams[i];
    const int64_t rate = st.codecpar->bit_rate;
    // SettleBitRates sums the index of a stream without a rate.
    if (IsMediaStream(st) && st.codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE &&
        (rate <= 0 || rate >= 0xFFFFFFFE))
      return false;
  }
  return true;
}

// Opens the file once. With `cut`, a long MP4, QuickTime or AVI file is opened through a view
// in which its index ends after the first samples (mp4_index.h, avi_index.h), a long MXF file
// through one in which its footer links back to its first partitions (mxf_index.h), and the
// stream search of an MPEG program or transport stream drops its packets as it goes and that
// of a program stream reads its MPEG-2 video's first headers instead of decoding them
// (stream_search.h); where that view or that search might answer otherwise than the whole file,
// *whole is set and the caller opens it again without.
HRESULT OpenOnce(const std::string& path, OpenedFile* out, Reuse reuse, bool cut, bool* whole) {
  *whole = false;
  // The format context goes before the I/O that it reads from, and that before its source.
  out->ctx.reset();
  out->io.reset();
  out->source.reset();
  out->stored.clear();
  out->container.clear();
  out->problem.clear();
  out->cutIndex = false;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  out->openedAtNs = static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
  struct stat sb {};
  const bool local = !io::IsRemoteName(path) && !io::IsReaderName(path);
  if (local) {
    if (path.empty() || ::stat(path.c_str(), &sb) != 0)
      return Failed(FromErrno(path.empty() ? ENOENT : errno), out);
    // Only regular files: a folder is no media file, and a FIFO or a device would block the
    // demuxer or feed it without end. The probe refuses them too, and both answer alike.
    if (!S_ISREG(sb.st_mode)) return Failed(HRESULT_FILE_NOT_FOUND, out, "not a regular file");
    out->identity = {static_cast<uint64_t>(sb.st_dev), static_cast<uint64_t>(sb.st_ino),
                     static_cast<int64_t>(sb.st_size),
                     static_cast<int64_t>(sb.st_mtim.tv_sec) * 1000000000 + sb.st_mtim.tv_nsec};
    if (reuse == Reuse::kTakeKept && TakeKept(out->identity, cut, out)) return S_OK;
  }

  // FFmpeg reads through our source only: a name such as "concat:a|b" is a file name here,
  // never a request to reach the network or other files.
  std::string problem;
  int number = 0;
  out->source = OpenAvSource(path, &problem, &number);
  if (!out->source) return Failed(FromErrno(number), out, problem);
  // An object's identity is its answer's; it is never kept for reuse (its source keeps its
  // bytes for the probe that follows instead).
  if (!local) out->identity = {0, 0, out->source->bytes->Size(), out->openedAtNs};
  sb.st_size = std::max<int64_t>(out->source->bytes->Size(), 0);
  out->io.reset(MakeSourceIo(*out->source));
  if (!out->io) return Failed(E_OUTOFMEMORY, out);
  std::string url = HintName(path);
  io::ByteSource& src = *out->source->bytes;
  int err = 0;

  const AVInputFormat* format = nullptr;
  // The probe looks at the bytes and takes the name's extension as a hint. A score of 1 is
  // the extension alone, with nothing in the bytes that its demuxer knows (an empty file, noise
  // under a media name): no demuxer recognises such a file.
  // A local file is looked at by the kit's probe (the same answer, at less cost); a remote
  // object's bytes are read as FFmpeg's probe reads them.
  int score = local ? ProbeFileFormat(out->io.get(), url.c_str(), &format)
                    : av_probe_input_buffer2(out->io.get(), &format, url.c_str(), nullptr, 0, 0);
  if (score <= 1 || !format)
    return Failed(VFW_E_UNKNOWN_FILE_TYPE, out,
                  src.Size() == 0 ? "the file is empty" : "not a media file");

  // Tags by the hundred thousand take FFmpeg minutes (matroska_tags.h).
  if (std::strcmp(format->name, "matroska,webm") == 0)
    if (std::string many = MatroskaTagsProblem(out->io.get()); !many.empty())
      return Failed(VFW_E_INVALID_FILE_FORMAT, out, many);

  // A long MP4, AVI or MXF file read through the cut view of its index: a new I/O context, since
  // the probe's bytes that the old one keeps are the file's own.
  MovieCut movieCut;
  AviIndexCut aviCut;
  const bool movieView = cut && local &&
                         std::strcmp(format->name, "mov,mp4,m4a,3gp,3g2,mj2") == 0 &&
                         PlanMovieCut(src, &movieCut);
  const bool aviView = cut && local && std::strcmp(format->name, "avi") == 0 &&
                       AviIndexCutAllowed() && PlanAviIndexCut(src, src.Size(), &aviCut);
  // The MXF view needs no check after the open: what the probe reads of its packets (at most
  // FFmpeg's probe size, then the details' packets) lies inside what the kept partitions index.
  MxfCut mxfCut;
  const bool mxfView = cut && local && std::strcmp(format->name, "mxf") == 0 && MxfCutAllowed() &&
                       PlanMxfCut(src, src.Size(), &mxfCut);
  if (movieView || aviView || mxfView) {
    out->source->patches = movieView ? std::move(movieCut.patches)
                           : aviView ? aviCut.patches
                                     : std::move(mxfCut.patches);
    out->source->pos = 0;
    out->io.reset(MakeSourceIo(*out->source));
    if (!out->io) return Failed(E_OUTOFMEMORY, out);
    out->cutIndex = true;
  }

  AVFormatContext* ctx = avformat_alloc_context();
  if (!ctx) return Failed(E_OUTOFMEMORY, out);
  ctx->pb = out->io.get();
  ctx->protocol_whitelist = av_strdup("file");
  // On failure avformat_open_input frees the context itself.
  err = avformat_open_input(&ctx, url.c_str(), format, nullptr);
  if (err < 0) {
    if (err == AVERROR(ENOMEM)) return Failed(E_OUTOFMEMORY, out);
    return Failed(VFW_E_INVALID_FILE_FORMAT, out, UnreadableReason(src, *format, err));
  }
  out->ctx.reset(ctx);
  // FFmpeg reads the movie box, the AVI indexes and the MXF footer only while it opens the file.
  out->source->patches = {};

  ReadPixelAspects(*ctx);
  // The index that FFmpeg read is cut: the rest is read here (for AVI, unless packets are to be
  // read).
  std::vector<double> indexBytes;
  if ((movieView && !(ApplyMovieCut(movieCut, *ctx) && CutViewAnswers(*ctx))) ||
      (aviView && (NeedsPackets(*ctx) || !FinishAviIndexCut(aviCut, src, *ctx, &indexBytes)))) {
    *whole = true;
    return S_OK;
  }
  const int64_t headerEnd = avio_tell(out->io.get());
  if (NeedsPackets(*ctx)) {
    // A local file only: a remote object's second look at its first packets would cost
    // requests of its own.
    SearchOptions search;
    if (local) PrepareStreamSearch(*ctx, src, url, &search);
    const bool dropping = cut && LetSearchDropPackets(*ctx);
    const bool programVideo = cut && local && PrepareProgramVideo(*ctx, src, &search);
    err = avformat_find_stream_info(ctx, search.Get());
    bool same = !dropping || SearchDroppedOnlyWhatItWould(*ctx);
    if (programVideo && !TakeProgramVideo(*ctx, search)) same = false;
    if (!same) {
      *whole = true;
      return S_OK;
    }
    if (err < 0 && ctx->nb_streams == 0)
      return Failed(VFW_E_INVALID_FILE_FORMAT, out, UnreadableReason(src, *format, err));
    ReadPixelAspects(*ctx);
  }
  if (ctx->nb_streams == 0)
    return Failed(VFW_E_INVALID_FILE_FORMAT, out, "no audio or video streams");
  const int64_t fileSize = avio_size(out->io.get());
  RawMpegVideoLength(src, *ctx, fileSize);
  EstimateLengthFromBitRate(*ctx, headerEnd, fileSize);
  TrimCutShortWav(src, *ctx, fileSize);
  RatesFromFrameCounts(*ctx, fileSize);
  // A remote object or a caller's reader is read through for the census only where that stays
  // well inside the byte budget.
  if (local ||
      static_cast<uint64_t>(std::max<int64_t>(fileSize, 0)) <= io::CurrentOptions().budgetBytes / 2)
    TakePacketCensus(*ctx, src, HintName(path), fileSize);
  SettleBitRates(*ctx, headerEnd, fileSize, indexBytes);
  // After every packet read above: reading packets puts the demuxer's stream values back.
  FormatFromCodecHeaders(src, *ctx);
  // Only Matroska needs the header's first bytes to be named (WebM or Matroska).
  bool matroska = std::strcmp(format->name, "matroska,webm") == 0;
  out->container = ContainerFormatName(*format, matroska ? FileHead(src, 64) : std::string());
  out->stored = ReadStoredFormats(src, *ctx);
  for (size_t i = 0; i < indexBytes.size() && i < out->stored.size(); ++i)
    out->stored[i].indexBytes = indexBytes[i];
  return S_OK;
}

}  // namespace

HRESULT OpenMediaFile(const std::string& path, OpenedFile* out, Reuse reuse, Index index) {
  SilenceFfmpegLogging();
  auto open = [&] {
    bool whole = false;
    HRESULT hr = OpenOnce(path, out, reuse, index == Index::kCutWhereSame, &whole);
    // A cut view that the demuxer could not read is no answer about the file.
    if (whole || (FAILED(hr) && out->cutIndex)) hr = OpenOnce(path, out, reuse, false, &whole);
    return hr;
  };
  HRESULT hr = open();
  // An object that changed while it was read is read again, once.
  if (out->source && out->source->bytes->Changed()) hr = open();
  if (out->source && out->source->failed) {
    // What the demuxer made of a read that failed (the budget, the time-out, a server's
    // fault) is not the file: the reason is the source's.
    const io::ByteSource& src = *out->source->bytes;
    HRESULT why = src.Changed() ? E_FAIL : FromErrno(src.ProblemNumber());
    out->ctx.reset();
    return Failed(why == E_FAIL ? VFW_E_INVALID_FILE_FORMAT : why, out, src.Problem());
  }
  return hr;
}

bool IsMediaStream(const AVStream& st) {
  if (st.disposition & AV_DISPOSITION_ATTACHED_PIC) return false;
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
  // Where no rate is declared FFmpeg falls back to the inverse of the stream's time base; a
  // base finer than any rate at which video is shown is the container's clock, not a rate.
  constexpr double kMaxShownRate = 300;
  auto isClock = [&st](AVRational r) {
    return st.time_base.num > 0 &&
           int64_t(r.num) * st.time_base.num == int64_t(r.den) * st.time_base.den &&
           av_q2d(r) > kMaxShownRate;
  };
  for (AVRational r : {st.avg_frame_rate, st.r_frame_rate})
    if (r.num > 0 && r.den > 0 && !isClock(r)) return av_q2d(r);
  if (st.nb_frames > 0 && st.duration != AV_NOPTS_VALUE && st.duration > 0 &&
      st.time_base.num > 0 && st.time_base.den > 0)
    return static_cast<double>(st.nb_frames) /
           (static_cast<double>(st.duration) * av_q2d(st.time_base));
  return 0;
}

}  // namespace mp::ffmpeg
