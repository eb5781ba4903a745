// mediaprobe info and mediaprobe playable: the report of each file (the demo's lines, or one
// JSON object per file and line) and the play check alone. info runs its files as a batch
// (tools/batch.h): the per-file part here runs in the batch's workers.
#include <langinfo.h>
#include <locale.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "demo/report.h"
#include "platform/com/com.h"
#include "platform/com/objidl.h"
#include "tools/batch.h"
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
  r.error = PathProblem(path);
  if (!r.error.empty()) return r;
  r.playable = vi.IsFilePlayable(Utf8ToUtf16(path), r.code, r.message);
  vi.SetFileName(path);
  try {
    r.read = QXGetVideoInfo(path, vi);
    if (!r.read) r.error = MediaReadError(path);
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

// What one file adds to the output: its error line, and its report (headed by its name in a
// batch) or its JSON line.
Outcome Written(const std::string& path, const Result& r, const TQXVideoInfo& vi, bool json,
                bool headed, char sep) {
  Outcome o;
  o.ok = r.read;
  if (!r.read) o.err = "mediaprobe: " + path + ": " + r.error + "\n";
  if (json) {
    o.out = JsonLine(path, r, vi) + "\n";
    return o;
  }
  if (!r.read) return o;
  if (headed) o.out = "File: " + path + "\n\n";
  for (const std::string& line : mp::FileInfoLines(vi, r.playable, sep)) o.out += line + "\n";
  return o;
}

// Reads the next value of an option: "--name=value", "--name value", or "-jN".
bool OptionValue(const std::vector<std::string>& args, size_t* i, const std::string& name,
                 std::string* value) {
  const std::string& a = args[*i];
  if (a == name) {
    if (*i + 1 >= args.size()) return false;
    *value = args[++*i];
    return true;
  }
  std::string joined = name.size() > 2 ? name + "=" : name;
  if (a.size() > joined.size() && a.compare(0, joined.size(), joined) == 0) {
    *value = a.substr(joined.size());
    return true;
  }
  return false;
}

}  // namespace

int RunInfo(const std::vector<std::string>& args) {
  bool json = false, nul = false;
  std::vector<std::string> files;
  std::optional<std::string> list;
  BatchOptions batch;
  batch.jobs = ProcessorCount();
  bool options = true;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string value;
    if (!options || a.size() < 2 || a[0] != '-') {
      files.push_back(a);
    } else if (a == "--") {
      options = false;
    } else if (a == "--json") {
      json = true;
    } else if (a == "--null") {
      nul = true;
    } else if (OptionValue(args, &i, "--files-from", &value)) {
      if (list) return UsageError("--files-from is given twice");
      list = value;
    } else if (OptionValue(args, &i, "-j", &value) || OptionValue(args, &i, "--jobs", &value)) {
      char* end = nullptr;
      errno = 0;
      unsigned long n = std::strtoul(value.c_str(), &end, 10);
      if (value.empty() || *end || errno || n < 1 || n > 1024 || value[0] == '-')
        return UsageError("-j takes a number of workers from 1 to 1024, not " + value);
      batch.jobs = static_cast<unsigned>(n);
    } else if (OptionValue(args, &i, "--timeout", &value)) {
      char* end = nullptr;
      double s = std::strtod(value.c_str(), &end);
      if (value.empty() || *end || !(s > 0) || s > 1e6)
        return UsageError("--timeout takes a number of seconds above 0, not " + value);
      batch.timeoutSeconds = s;
    } else if (a == "-j" || a == "--jobs" || a == "--timeout" || a == "--files-from") {
      return UsageError(a + " needs a value");
    } else {
      return UsageError("unknown option " + a);
    }
  }
  if (nul && !list) return UsageError("--null goes with --files-from");
  if (files.empty() && !list) return UsageError("info needs at least one FILE or --files-from");

  // A list, or more than one name, is a batch: each report is headed by its file's name.
  bool headed = list || files.size() > 1;
  // Read once here: the workers write the report with the separator of the caller's locale.
  const char sep = json ? '.' : LocaleDecimalSeparator();
  if (!headed && batch.timeoutSeconds == 0) {
    // One file with no time limit, the commonest call from scripts and file managers: a worker
    // process would only add its start to the time the caller waits.
    TQXVideoInfo vi(nullptr);
    Result r = Probe(files[0], vi);
    Outcome o = Written(files[0], r, vi, json, false, sep);
    std::fwrite(o.out.data(), 1, o.out.size(), stdout);
    std::fwrite(o.err.data(), 1, o.err.size(), stderr);
    return o.ok ? 0 : 1;
  }
  FileList names(std::move(files));
  if (list) {
    if (auto problem = names.Open(*list, nul)) {
      std::fprintf(stderr, "mediaprobe: %s: %s\n", list->c_str(), problem->c_str());
      return 2;
    }
  }
  // Assigned by count: GCC 12 warns falsely (-Wrestrict) on assigning "" or "\n" here.
  batch.separator.assign(json ? 0 : 1, '\n');
  batch.summary = headed;
  batch.probe = [json, headed, sep](const std::string& path) {
    // A fresh component per file: each report speaks of its own file only.
    TQXVideoInfo vi(nullptr);
    Result r = Probe(path, vi);
    return Written(path, r, vi, json, headed, sep);
  };
  batch.failed = [json, headed, sep](const std::string& path, const std::string& reason) {
    Result r;
    r.error = reason;
    return Written(path, r, TQXVideoInfo(nullptr), json, headed, sep);
  };
  return RunBatch(names, batch);
}

int RunPlayable(const std::vector<std::string>& args) {
  if (args.size() != 1) return UsageError("playable takes one FILE");
  const std::string& path = args[0];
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

}  // namespace mp::tool
