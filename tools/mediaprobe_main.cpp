// mediaprobe: what media files hold, for people (the demo's report lines) and for scripts
// (JSON Lines). Results go to standard output, errors to standard error.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "backends/builtin.h"
#include "demo/report.h"
#include "platform/com/com.h"
#include "platform/com/objidl.h"
#include "tools/json.h"
#include "videoinfom/file_probe.h"
#include "videoinfom/package.h"
#include "videoinfom/videoinfom.h"

namespace {

// Bumped only when a field changes meaning; new fields do not bump it.
constexpr int kJsonSchema = 1;

constexpr const char* kUsage =
    "usage: mediaprobe info [--json] FILE...\n"
    "       mediaprobe playable FILE\n"
    "       mediaprobe --help | --version\n"
    "\n"
    "  info       what each file holds: playability, the video stream, every audio stream\n"
    "  --json     one JSON object per file and line instead of the report text\n"
    "  playable   whether the file plays here: the code's name, value and message\n"
    "\n"
    "Exit status: 0 when every file was read (and, for playable, plays); 1 when a file is\n"
    "missing, unreadable or not playable; 2 for a usage error.\n";

int Usage(const char* problem) {
  std::fprintf(stderr, "mediaprobe: %s\n%s", problem, kUsage);
  return 2;
}

// Why a path cannot be probed, or empty when it is a readable regular file.
std::string PathProblem(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return "is a folder";
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  return {};
}

struct Result {
  bool read = false;
  std::string error;
  bool playable = false;
  QX_FILE_PLAY_ERROR code = QX_FP_UNKNOWN_ERROR;
  std::u16string message;
};

// Probes one file the way the demo does: the play check, then the probe.
Result Probe(const std::string& path, TQXVideoInfo& vi) {
  Result r;
  r.error = PathProblem(path);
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
      std::string line = JsonLine(path, r, vi);
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fputc('\n', stdout);
      continue;
    }
    if (!r.read) continue;
    if (files.size() > 1) {
      if (!first) std::fputc('\n', stdout);
      std::printf("File: %s\n\n", path.c_str());
    }
    first = false;
    for (const std::string& line : mp::FileInfoLines(vi, r.playable)) {
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fputc('\n', stdout);
    }
  }
  return status;
}

int Playable(const std::string& path) {
  std::string problem = PathProblem(path);
  if (!problem.empty()) std::fprintf(stderr, "mediaprobe: %s: %s\n", path.c_str(), problem.c_str());
  TQXVideoInfo vi(nullptr);
  QX_FILE_PLAY_ERROR code = QX_FP_UNKNOWN_ERROR;
  std::u16string message = u"Unknown error.";
  bool ok = vi.IsFilePlayable(Utf8ToUtf16(path), code, message);
  std::printf("%s\t%d\t%s\n", PlayErrorName(code), static_cast<int>(code),
              Utf16ToUtf8(message).c_str());
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return Usage("no command");
  if (args[0] == "--help" || args[0] == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (args[0] == "--version") {
    std::printf("mediaprobe %s\n", MediaProbeVersion());
    return 0;
  }

  CoInitialize(nullptr);
  mp::RegisterBuiltinClasses();
  int status = 0;
  if (args[0] == "info") {
    bool json = false;
    std::vector<std::string> files;
    bool options = true;
    for (size_t i = 1; i < args.size(); ++i) {
      if (options && args[i] == "--") {
        options = false;
      } else if (options && args[i] == "--json") {
        json = true;
      } else if (options && args[i].size() > 1 && args[i][0] == '-') {
        return Usage(("unknown option " + args[i]).c_str());
      } else {
        files.push_back(args[i]);
      }
    }
    if (files.empty()) return Usage("info needs at least one FILE");
    status = Info(files, json);
  } else if (args[0] == "playable") {
    if (args.size() != 2) return Usage("playable takes one FILE");
    status = Playable(args[1]);
  } else {
    return Usage(("unknown command " + args[0]).c_str());
  }
  std::fflush(stdout);
  CoUninitialize();
  return status;
}
