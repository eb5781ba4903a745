// Opening a media file with libavformat for the Media Detector and the filter graph: FFmpeg
// handles as std::unique_ptr with named deleters, the mapping of open failures to HRESULTs and
// the format records that AVI and WAV store themselves. Internal to backends/ffmpeg; an
// OpenedFile belongs to one caller at a time, any thread.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/hresult.h"
#include "platform/dshow/filter_base.h"

namespace mp::ffmpeg {

struct FormatContextCloser {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct AvSource;
void FreeSourceIo(AVIOContext* io);
struct IoContextCloser {
  void operator()(AVIOContext* io) const { FreeSourceIo(io); }
};
// Frees what OpenMediaFile read through (av_source.h).
struct AvSourceCloser {
  void operator()(AvSource* s) const;
};
struct CodecContextFreer {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using FormatContextPtr = std::unique_ptr<AVFormatContext, FormatContextCloser>;
using IoContextPtr = std::unique_ptr<AVIOContext, IoContextCloser>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextFreer>;

// The largest block that FFmpeg may allocate at once, from the first call below on.
inline constexpr size_t kMaxFfmpegAllocation = size_t{512} << 20;

// Drops everything FFmpeg would log: a probe prints nothing that its caller did not ask for.
// Also bounds each of FFmpeg's allocations by kMaxFfmpegAllocation. Idempotent; the first call
// of any entry point below makes it.
void SilenceFfmpegLogging();

// The format record that the container itself stores for a stream (AVI strf, WAV fmt), when it
// stores one: a BITMAPINFOHEADER for video, a WAVEFORMATEX (or its extensible form) for audio.
struct StoredFormat {
  std::vector<uint8_t> bytes;
  // The bytes of the stream's packets that the container's index lists, where FFmpeg was given
  // only part of a long index (avi_index.h); negative where FFmpeg's own index is whole.
  double indexBytes = -1;
};

// A file opened by its demuxer, its streams known. The I/O context is declared first so that it
// outlives the format context, which does not close I/O that it did not open.
struct OpenedFile {
  std::unique_ptr<AvSource, AvSourceCloser> source;
  IoContextPtr io;
  FormatContextPtr ctx;
  std::vector<StoredFormat> stored;  // by stream index; empty records where nothing is stored
  // What the file was when it was opened: device, inode, size and modification time.
  struct Identity {
    uint64_t dev = 0, ino = 0;
    int64_t size = 0, mtimeNs = 0;
    bool operator==(const Identity&) const = default;
  } identity;
  // The wall clock just before the file was looked at, for KeepOpenedFile.
  int64_t openedAtNs = 0;
  // The container format's name as users know it ("WebM", "Wave").
  std::string container;
  // Why OpenMediaFile failed, in a user's words ("no data chunk"); empty after a success.
  std::string problem;
  // The demuxer was given a view of a long MP4's movie in which each long track's index ends
  // after its first samples (mp4_index.h: kCutSamples), or of a long AVI file whose indexes end
  // after the chunks of its first megabytes (avi_index.h): enough for every packet that the
  // probe reads. Whoever reads further packets, or seeks, opens the file with Index::kWhole.
  bool cutIndex = false;
};

// Whether OpenMediaFile may hand out the file that KeepOpenedFile kept.
enum class Reuse { kNo, kTakeKept };
// Whether OpenMediaFile may open a long MP4 or AVI file through the cut view of its index
// (mp4_index.h, avi_index.h), where that answers as the whole file does, or must let FFmpeg
// index every sample.
enum class Index { kCutWhereSame, kWhole };

// Opens path (UTF-8) through the file protocol only and learns its streams, reading packets
// only when the headers leave a needed field unknown. Answers S_OK, HRESULT_FILE_NOT_FOUND (no
// such file, or a folder), E_ACCESSDENIED, VFW_E_UNKNOWN_FILE_TYPE (no demuxer recognises the
// bytes), VFW_E_INVALID_FILE_FORMAT (a demuxer recognised them but cannot read the file) or
// E_OUTOFMEMORY; on failure out->problem says why. Where the headers leave the length, the
// frame rate, the channels or the bit rate of a stream wrong or unknown, the streams' records
// are mended from the file itself within a bounded read (file_rules.h).
// With Reuse::kTakeKept, a file kept by KeepOpenedFile whose identity is unchanged is handed
// out instead of being opened again.
HRESULT OpenMediaFile(const std::string& path, OpenedFile* out, Reuse reuse = Reuse::kNo,
                      Index index = Index::kCutWhereSame);

// Keeps an opened file (one at a time) for the next OpenMediaFile that may reuse it: the play
// check opens a file and the probe that follows it then reads the same streams without opening
// and analysing the file a second time. A file changed since (size, time, inode) is not reused,
// and a file modified shortly before it was opened is not kept at all: a second change within
// the file system's timestamp granularity would leave its identity unchanged.
void KeepOpenedFile(OpenedFile&& file);

// Whether a stream carries media (video, audio, subtitles). Navigation packets of DVD program
// streams, Ogg skeletons, data and time code tracks, Matroska attachments and the cover pictures
// of music files (attached pictures) do not: a real splitter keeps them inside, and no filter
// could render them; a music file with a cover has no video.
bool IsMediaStream(const AVStream& st);

// The length of a stream in seconds: its own, else the container's, else the longest of the
// other streams. Negative when nothing tells it.
double StreamLengthSeconds(const AVFormatContext& ctx, const AVStream& st);

// Frames per second of a video stream: the average rate, else the demuxer's judged base rate,
// else frames over length; 0 unknown. A rate that is only the container's clock (1000 for ASF
// and Matroska, 90000 for MPEG) is none.
double StreamFrameRate(const AVStream& st);

}  // namespace mp::ffmpeg
