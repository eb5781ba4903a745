#include "videoinfom/info_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "platform/com/objidl.h"
#include "platform/io/byte_source.h"
#include "videoinfom/details_json.h"
#include "videoinfom/file_probe.h"
#include "videoinfom/json.h"
#include "videoinfom/videoinfom.h"

namespace mp {

namespace {

// What the probe cost: bytes read and requests (reads of a local file).
void WriteCost(JsonWriter& j, const io::ReadCost& cost) {
  j.Key("Read");
  j.Begin();
  j.Field("Bytes", static_cast<int64_t>(cost.bytes));
  j.Field("Requests", static_cast<int64_t>(cost.requests));
  j.End();
}

}  // namespace

std::string PathProblem(const std::string& path, int* number) {
  int unused = 0;
  int& e = number ? *number : unused;
  e = 0;
  if (io::IsReaderName(path)) return {};  // a caller's reader: it says what it cannot read
  if (io::IsRemoteName(path)) {
    // An object is looked at by reading its head and tail, which the probe then reads from
    // memory: the same source serves the play check and the probe (platform/io).
    std::string problem;
    auto source = io::OpenSource(path, &problem, &e);
    return source ? std::string() : io::RedactText(problem);
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::strerror(e = errno);
  if (S_ISDIR(st.st_mode)) {
    e = EISDIR;
    return "is a folder";
  }
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  // Stat succeeds on a file we may not read; say so as ls would ("Permission denied") rather
  // than let the probe report a vague failure.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::strerror(e = errno);
  ::close(fd);
  return {};
}

InfoResult ProbeInfo(const std::string& path, TQXVideoInfo& vi) {
  InfoResult r;
  io::BeginCost();
  r.error = PathProblem(path, &r.errorNumber);
  if (!r.error.empty()) {
    r.cost = io::CurrentCost();
    return r;
  }
  // The play check comes first on purpose: the filter graph's RenderFile leaves the file it
  // opened with the back end (one file, process-wide), and the Media Detector that the probe
  // below creates takes that file over instead of opening and analysing it again, when its size,
  // time and inode are unchanged (backends/ffmpeg/av_file.h, KeepOpenedFile). Without the
  // check the probe opens the file itself; with it the file is opened once.
  r.playable = vi.IsFilePlayable(Utf8ToUtf16(path), r.code, r.message);
  vi.SetFileName(path);
  try {
    r.read = QXGetVideoInfo(path, vi);
    if (!r.read) r.error = MediaReadError(path);
  } catch (const std::exception&) {
    r.read = true;  // a stream with a zero frame size: what came before it is reported
  }
  r.error = io::RedactText(r.error);
  r.cost = io::CurrentCost();
  return r;
}

std::string InfoJson(const std::string& path, const InfoResult& r, const TQXVideoInfo& vi) {
  JsonWriter j;
  j.Begin();
  j.Field("schema", kInfoJsonSchema);
  j.Field("file", path);
  j.Field("ok", r.read);
  if (!r.read) {
    j.Field("error", r.error);
    // A file that failed before anything was read (no such file, a time-out of the batch)
    // cost nothing, and its record says nothing of it.
    if (r.cost.requests > 0) WriteCost(j, r.cost);
    j.End();
    return j.Text();
  }
  j.Key("playable");
  j.Begin();
  j.Field("ok", r.playable);
  j.Field("code", PlayErrorName(r.code));
  j.Field("value", static_cast<int>(r.code));
  j.Field("message", Utf16ToUtf8(r.message));
  j.End();
  j.Field("FileFormat", vi.FileFormat());
  j.Field("VideoMajorType", vi.VideoMajorType());
  j.Field("VideoSubType", vi.VideoSubType());
  j.Field("AudioMajorType", vi.AudioMajorType());
  j.Field("AudioSubType", vi.AudioSubType());
  j.Field("OtherMajorType", vi.OtherMajorType());
  j.Field("OtherSubType", vi.OtherSubType());
  TQXVideoStreamInfo v = vi.Video();
  j.Key("Video");
  j.Begin();
  j.Field("Codec", v.Codec);
  j.Field("Duration", v.Duration);
  j.Field("DurationMS", v.DurationMS);
  j.Field("FOURCC", v.FOURCC);
  j.Field("OtherFormatType", v.OtherFormatType);
  j.Field("AspectRatio", v.AspectRatio);
  j.Field("Bitrate", v.Bitrate);
  j.Field("FrameRate", v.FrameRate);
  j.Field("AspectRatioValue", v.AspectRatioValue);
  j.Field("Width", v.Width);
  j.Field("Height", v.Height);
  j.Field("FramesCount", v.FramesCount);
  j.Field("AspectX", v.AspectX);
  j.Field("AspectY", v.AspectY);
  j.End();
  j.Key("AudioStreams");
  j.BeginArray();
  for (int32_t k = 0; k < vi.AudioStreamsCount(); ++k) {
    const TQXAudioStreamInfo* a = vi.AudioStream(static_cast<uint32_t>(k));
    j.Begin();
    j.Field("Codec", a->Codec);
    j.Field("CodecInfo", a->CodecInfo);
    j.Field("Bitrate", a->Bitrate);
    j.Field("Channels", a->Channels);
    j.Field("SampleRate", a->SampleRate);
    j.Field("BPS", a->BPS);
    j.Field("Duration", a->Duration);
    j.Field("DurationMS", a->DurationMS);
    j.End();
  }
  j.EndArray();
  WriteDetailsJson(j, vi.Details());
  WriteCost(j, r.cost);
  j.End();
  return j.Text();
}

}  // namespace mp
