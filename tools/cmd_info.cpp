// mediaprobe info and mediaprobe playable: the report of each file (the demo's lines, or one
// JSON object per file and line) and the play check alone.
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "demo/report.h"
#include "platform/com/com.h"
#include "platform/com/objidl.h"
#include "tools/commands.h"
#include "tools/json.h"
#include "videoinfom/file_probe.h"
#include "videoinfom/videoinfom.h"

namespace mp::tool {
namespace {

struct Result {
  bool read = false;
  std::string error;
  bool playable = false;
  QX_FILE_PLAY_ERROR code = QX_FP_UNKNOWN_ERROR;
  std::u16string message;
};

// Why the system will not let us read a file (what ls would say: "Permission denied"), or
// empty when it opens. Opening does not block on what is not a regular file, and PathProblem
// has refused those already.
std::string ReadProblem(const std::string& path) {
  std::string problem = PathProblem(path);
  if (!problem.empty()) return problem;
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  ::close(fd);
  return {};
}

// The decimal separator of the user's numeric locale (LC_ALL, LC_NUMERIC, LANG), as the demo
// writes its numbers; "." where the locale is unknown or its separator is not one byte. The
// process's own locale stays "C", so that JSON and every library keep writing ".".
char LocaleDecimalSeparator() {
  locale_t loc = ::newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr));
  if (!loc) return '.';
  const char* radix = ::nl_langinfo_l(RADIXCHAR, loc);
  char sep = radix && radix[0] && !radix[1] ? radix[0] : '.';
  ::freelocale(loc);
  return sep;
}

// Probes one file the way the demo does: the play check, then the probe.
Result Probe(const std::string& path, TQXVideoInfo& vi) {
  Result r;
  r.error = ReadProblem(path);
  if (!r.error.empty()) return r;
  r.playable = vi.IsFilePlayable(Utf8ToUtf16(path), r.code, r.message);
  vi.SetFileName(path);
  try {
    r.read = QXGetVideoInfo(path, vi);
    if (!r.read) r.error = "cannot be read as media";
  } catch (const std::exception&) {
    r.read = true;  // a stream with a zero frame size: what came before it is reported
  }
  return r;
}

std::string JsonLine(const std::string& path, const Result& r, const TQXVideoInfo& vi) {
  JsonWriter j;
  j.Begin();
  j.Field("schema", kJsonSchema);
  j.Field("file", path);
  j.Field("ok", r.read);
  if (!r.read) {
    j.Field("error", r.error);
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
  j.End();
  return j.Text();
}

int Info(const std::vector<std::string>& files, bool json) {
  int status = 0;
  const char sep = json ? '.' : LocaleDecimalSeparator();
  bool first = true;
  for (const std::string& path : files) {
    // A fresh component per file: each report speaks of its own file only.
    TQXVideoInfo vi(nullptr);
    Result r = Probe(path, vi);
    if (!r.read) {
      std::fprintf(stderr, "mediaprobe: %s: %s\n", path.c_str(), r.error.c_str());
      status = 1;
    }
    if (json) {
      WriteLine(JsonLine(path, r, vi));
      continue;
    }
    if (!r.read) continue;
    if (files.size() > 1) {
      if (!first) std::fputc('\n', stdout);
      std::printf("File: %s\n\n", path.c_str());
    }
    first = false;
    for (const std::string& line : mp::FileInfoLines(vi, r.playable, sep)) WriteLine(line);
  }
  return status;
}

}  // namespace

int RunInfo(const std::vector<std::string>& args) {
  bool json = false;
  std::vector<std::string> files;
  bool options = true;
  for (const std::string& a : args) {
    if (options && a == "--") {
      options = false;
    } else if (options && a == "--json") {
      json = true;
    } else if (options && a.size() > 1 && a[0] == '-') {
      return UsageError("unknown option " + a);
    } else {
      files.push_back(a);
    }
  }
  if (files.empty()) return UsageError("info needs at least one FILE");
  return Info(files, json);
}

int RunPlayable(const std::vector<std::string>& args) {
  if (args.size() != 1) return UsageError("playable takes one FILE");
  const std::string& path = args[0];
  std::string problem = ReadProblem(path);
  if (!problem.empty()) std::fprintf(stderr, "mediaprobe: %s: %s\n", path.c_str(), problem.c_str());
  TQXVideoInfo vi(nullptr);
  QX_FILE_PLAY_ERROR code = QX_FP_UNKNOWN_ERROR;
  std::u16string message = u"Unknown error.";
  bool ok = vi.IsFilePlayable(Utf8ToUtf16(path), code, message);
  std::printf("%s\t%d\t%s\n", PlayErrorName(code), static_cast<int>(code),
              Utf16ToUtf8(message).c_str());
  return ok ? 0 : 1;
}

}  // namespace mp::tool
