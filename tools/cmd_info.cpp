// mediaprobe info and mediaprobe playable: the report of each file (the demo's lines, or one
// JSON object per file and line) and the play check alone. info runs its files as a batch
// (tools/batch.h): the per-file part here runs in the batch's workers.
#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "demo/report.h"
#include "platform/com/com.h"
#include "platform/com/objidl.h"
#include "platform/io/byte_source.h"
#include "tools/batch.h"
#include "tools/commands.h"
#include "tools/display.h"
#include "tools/info_details.h"
#include "tools/remote_options.h"
#include "tools/watchdog.h"
#include "videoinfom/info_record.h"
#include "videoinfom/videoinfom.h"

namespace mp::tool {
namespace {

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

// What one file adds to the output: its error line, and its report (headed by its name in a
// batch) or its JSON line.
Outcome Written(const std::string& path, const InfoResult& r, const TQXVideoInfo& vi, bool json,
                bool headed, char sep, bool full = false) {
  Outcome o;
  o.ok = r.read;
  if (!r.read) o.err = "mediaprobe: " + Displayed(io::RedactName(path)) + ": " + r.error + "\n";
  if (json) {
    o.out = InfoJson(path, r, vi) + "\n";
    return o;
  }
  if (!r.read) return o;
  if (headed) o.out = "File: " + path + "\n\n";
  for (const std::string& line : mp::FileInfoLines(vi, r.playable, sep)) o.out += line + "\n";
  if (full)
    for (const std::string& line : DetailLines(vi.Details(), sep)) o.out += line + "\n";
  return o;
}

}  // namespace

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

int WorkerOption(const std::vector<std::string>& args, size_t* i, BatchOptions& batch) {
  std::string value;
  if (OptionValue(args, i, "-j", &value) || OptionValue(args, i, "--jobs", &value)) {
    char* end = nullptr;
    errno = 0;
    unsigned long n = std::strtoul(value.c_str(), &end, 10);
    if (value.empty() || *end || errno || n < 1 || n > 1024 || value[0] == '-')
      return UsageError("-j takes a number of workers from 1 to 1024, not " + value);
    batch.jobs = static_cast<unsigned>(n);
    return 0;
  }
  const std::string& a = args[*i];
  if (a == "-j" || a == "--jobs") return UsageError(a + " needs a value");
  return -1;
}

int RunInfo(const std::vector<std::string>& args) {
  bool json = false, nul = false, full = false, quiet = false;
  RemoteChoices remote;
  remote.takesStats = true;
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
    } else if (a == "--full") {
      full = true;
    } else if (a == "--quiet") {
      quiet = true;
    } else if (a == "--null") {
      nul = true;
    } else if (OptionValue(args, &i, "--files-from", &value)) {
      if (list) return UsageError("--files-from is given twice");
      list = value;
    } else if (int bad = WorkerOption(args, &i, batch); bad >= 0) {
      if (bad > 0) return bad;
    } else if (int taken = RemoteOption(args, &i, &remote, &value); taken != 0) {
      if (taken < 0) return UsageError(value);
      batch.timeoutSeconds = remote.timeoutSeconds;
    } else if (a == "--files-from") {
      return UsageError(a + " needs a value");
    } else {
      return UsageError("unknown option " + a);
    }
  }
  if (nul && !list) return UsageError("--null goes with --files-from");
  if (files.empty() && !list) return UsageError("info needs at least one FILE or --files-from");

  const bool stats = remote.stats;
  if (stats) BeginStats();
  // A folder stands for its files, as a list of them would.
  ExpandedNames expanded = FolderFiles(files);
  std::fwrite(expanded.errors.data(), 1, expanded.errors.size(), stderr);
  files = std::move(expanded.names);
  const bool folderFailed = !expanded.errors.empty();
  // A list, a folder or more than one name is a batch: each report is headed by its file's name.
  bool headed = list || expanded.anyFolder || files.size() > 1;
  // Read once here: the workers write the report with the separator of the caller's locale.
  const char sep = json ? '.' : LocaleDecimalSeparator();
  if (!headed) {
    // One file, the commonest call from scripts and file managers: a worker process would only
    // add its start to the time the caller waits. Its time is bounded all the same.
    const double seconds = batch.timeoutSeconds > 0 ? batch.timeoutSeconds : kDefaultProbeSeconds;
    {
      char text[32];
      std::snprintf(text, sizeof text, "%g", seconds);
      InfoResult late;
      late.error = std::string("timed out after ") + text + " s";
      Outcome o = Written(files[0], late, TQXVideoInfo(nullptr), json, false, sep);
      ArmWatchdog(seconds, std::move(o.out), std::move(o.err));
    }
    TQXVideoInfo vi(nullptr);
    vi.SetReadsDetails(json || full);  // the plain report shows none of them
    InfoResult r = ProbeInfo(files[0], vi);
    DisarmWatchdog();
    Outcome o = Written(files[0], r, vi, json, false, sep, full);
    std::fwrite(o.out.data(), 1, o.out.size(), stdout);
    std::fwrite(o.err.data(), 1, o.err.size(), stderr);
    if (stats) PrintStats();
    return o.ok ? 0 : 1;
  }
  FileList names(std::move(files));
  if (list) {
    if (auto problem = names.Open(*list, nul)) {
      std::fprintf(stderr, "mediaprobe: %s: %s\n", Displayed(*list).c_str(), problem->c_str());
      return 2;
    }
  }
  // A string, not a literal: GCC 12 takes the literal's assignment for an overlapping copy (a
  // false -Wrestrict).
  batch.separator = json ? std::string() : std::string("\n");
  batch.summary = headed;
  // With --quiet, a file found in a folder that is no media is passed over without a word.
  auto skipped = [quiet, inFolder = std::move(expanded.folderFiles)](const std::string& path) {
    return quiet && std::binary_search(inFolder.begin(), inFolder.end(), path);
  };
  batch.probe = [json, headed, sep, full, skipped](const std::string& path) {
    // A fresh component per file: each report speaks of its own file only.
    TQXVideoInfo vi(nullptr);
    vi.SetReadsDetails(json || full);
    InfoResult r = ProbeInfo(path, vi);
    if (!r.read && skipped(path)) {
      Outcome none;
      none.ok = true;
      return none;
    }
    return Written(path, r, vi, json, headed, sep, full);
  };
  batch.failed = [json, headed, sep](const std::string& path, const std::string& reason) {
    InfoResult r;
    r.error = reason;
    return Written(path, r, TQXVideoInfo(nullptr), json, headed, sep);
  };
  int status = RunBatch(names, batch);
  if (stats) PrintStats();
  return status == 0 && folderFailed ? 1 : status;
}

int RunPlayable(const std::vector<std::string>& args) {
  std::vector<std::string> files;
  RemoteChoices remote;
  bool options = true;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string error;
    if (!options || a.size() < 2 || a[0] != '-') {
      files.push_back(a);
    } else if (a == "--") {
      options = false;
    } else if (int taken = RemoteOption(args, &i, &remote, &error); taken != 0) {
      if (taken < 0) return UsageError(error);
    } else {
      return UsageError("unknown option " + a);
    }
  }
  if (files.size() != 1) return UsageError("playable takes one FILE");
  const std::string& path = files[0];
  BoundCommand(path, remote.timeoutSeconds);
  std::string problem = PathProblem(path);
  if (!problem.empty())
    std::fprintf(stderr, "mediaprobe: %s: %s\n", Displayed(io::RedactName(path)).c_str(),
                 problem.c_str());
  TQXVideoInfo vi(nullptr);
  QX_FILE_PLAY_ERROR code = QX_FP_UNKNOWN_ERROR;
  std::u16string message = u"Unknown error.";
  bool ok = vi.IsFilePlayable(Utf8ToUtf16(path), code, message);
  DisarmWatchdog();
  std::printf("%s\t%d\t%s\n", PlayErrorName(code), static_cast<int>(code),
              Utf16ToUtf8(message).c_str());
  return ok ? 0 : 1;
}

}  // namespace mp::tool
