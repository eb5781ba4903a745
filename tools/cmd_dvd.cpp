// mediaprobe dvd: what a DVD-Video volume holds, as the demo's DVD tab lists it (one line per
// title, then the chosen-title lines for each), or as one JSON object.

#include <cstdio>
#include <string>
#include <vector>

#include "backends/dvd/dvd_volume.h"
#include "backends/dvd/languages.h"
#include "demo/dvd_report.h"
#include "demo/report.h"
#include "platform/com/com.h"
#include "platform/com/objidl.h"
#include "platform/dshow/dshow.h"
#include "platform/io/byte_source.h"
#include "tools/commands.h"
#include "tools/display.h"
#include "videoinfom/json.h"
#include "videoinfom/languages.h"
#include "videoinfom/videoinfom.h"

namespace mp::tool {
namespace {

// Why path holds no readable DVD-Video volume, or empty when the framework opens one there.
std::string VolumeProblem(const std::string& path) {
  // Success here lets RunDvd go on to read the volume, so each failure must give a non-empty text.
  // The builder serves only this trial and is released on return; RunDvd reads the titles through
  // a TQXVideoInfo of its own.
  ComPtr<IDvdGraphBuilder> builder;
  if (CoCreateInstance(CLSID_DvdGraphBuilder, nullptr, CLSCTX_INPROC, IID_IDvdGraphBuilder,
                       reinterpret_cast<void**>(builder.ReleaseAndGetAddressOf())) != S_OK)
    return "the DVD back end is not available";
  // The call needs a status to fill, but only the HRESULT decides. SUCCEEDED also accepts S_FALSE,
  // so a volume that renders only in part still counts as readable.
  AM_DVD_RENDERSTATUS status{};
  std::u16string wide = Utf8ToUtf16(path);
  if (SUCCEEDED(builder->RenderDvdVideoVolume(wide.c_str(), AM_DVD_HWDEC_PREFER, &status)))
    return {};
  // The framework's answer is a code; the back end knows which file stood in the way.
  std::string why = mp::dvd::VolumeProblem(path);
  // The fallback keeps a refusal from looking like success: an empty answer, passed on as it is,
  // would tell RunDvd that the volume opened.
  return why.empty() ? "no DVD-Video volume" : why;
}

// Builds the plain listing title by title: the entry line, then the video, audio, subpicture and
// chapter lines, indented by two blanks. A volume without titles gives no lines.
std::vector<std::string> TextLines(const TQXDVDInfo& info) {
  std::vector<std::string> lines;
  for (int k = 0; k < info.Titles.Count(); ++k) {
    const TQX_DVD_TitleInfo& t = *info.Titles.Item(static_cast<uint32_t>(k));
    const DVD_TitleAttributes& a = t.TitleAttributes;
    // Items count from 0 but titles are numbered from 1, so item 0 is listed as title 1. JsonText
    // numbers them the same way.
    lines.push_back(DvdTitleEntry(k + 1, t));
    lines.push_back("  Video: " + DvdVideoText(a.VideoAttributes));
    // The attribute arrays have fixed room, 8 audio and 32 subpicture entries, while the stream
    // count is a separate field. The clamp keeps the index inside the array: a count of 9 lists 8
    // streams.
    for (ULONG s = 0; s < std::min<ULONG>(a.ulNumberOfAudioStreams, 8); ++s)
      lines.push_back("  Audio: " + DvdAudioText(a.AudioAttributes[s]));
    for (ULONG s = 0; s < std::min<ULONG>(a.ulNumberOfSubpictureStreams, 32); ++s)
      lines.push_back("  Subpicture: " + DvdSubpictureText(a.SubpictureAttributes[s]));
    lines.push_back("  Chapters: " + IntegerText(t.ChaptersCount));
  }
  return lines;
}

// Writes one language as an object under key. It starts with a key, so the caller must have an
// object open; Begin and End balance, which leaves the writer at the caller's level.
void Language(JsonWriter& j, const char* key, LCID lcid) {
  j.Key(key);
  j.Begin();
  j.Field("lcid", static_cast<int64_t>(lcid));
  j.Field("code", mp::dvd::LanguageCodeFromLcid(lcid));
  j.Field("name", LanguageFromIndex(lcid));
  j.End();
}

// The text field is what the plain listing shows after "Video:"; the fields after it give the same
// attributes to programs. BOOL is an integer type, so each flag is compared with 0 to reach the
// writer as a bool.
void Video(JsonWriter& j, const DVD_VideoAttributes& v) {
  j.Key("video");
  j.Begin();
  j.Field("text", DvdVideoText(v));
  j.Field("compression", static_cast<int>(v.Compression));
  j.Field("width", static_cast<int64_t>(v.ulSourceResolutionX));
  j.Field("height", static_cast<int64_t>(v.ulSourceResolutionY));
  j.Field("aspectX", static_cast<int64_t>(v.ulAspectX));
  j.Field("aspectY", static_cast<int64_t>(v.ulAspectY));
  j.Field("frameRate", static_cast<int64_t>(v.ulFrameRate));
  j.Field("frameHeight", static_cast<int64_t>(v.ulFrameHeight));
  j.Field("panscanPermitted", v.fPanscanPermitted != 0);
  j.Field("letterboxPermitted", v.fLetterboxPermitted != 0);
  j.Field("sourceLetterboxed", v.fIsSourceLetterboxed != 0);
  j.Field("filmMode", v.fIsFilmMode != 0);
  j.End();
}

// Zero padding gives every value the same 16 digits: 31 becomes 000000000000001F. A string also
// keeps all 64 bits for JSON readers that hold numbers as doubles, which are exact only up to
// 2^53.
std::string Hex64(uint64_t v) {
  // Sixteen digits and the terminating NUL.
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(v));
  return buf;
}

std::string JsonText(const std::string& path, const TQXDVDInfo& info) {
  JsonWriter j;
  j.Begin();
  j.Field("schema", kJsonSchema);
  j.Field("path", path);
  // A constant, because RunDvd returns before it gets here when the volume cannot be opened; such
  // a run prints no JSON, only the error line.
  j.Field("ok", true);
  j.Field("volumes", static_cast<int64_t>(info.NumberOfVolumes));
  j.Field("volume", static_cast<int64_t>(info.Volume));
  j.Field("side", info.DiscSide == DVD_SIDE_B ? "B" : "A");
  j.Field("titleCount", static_cast<int64_t>(info.NumberOfTitles));
  j.Field("discId", Hex64(info.DiscID));
  // A set bit marks a region the disc does not permit, with bit 0 for the first. A disc permitted
  // in the first region only gives 254 (bits 1 to 7), and one permitted everywhere gives 0.
  int regionMask = 0;
  for (int i = 0; i < 8; ++i)
    if (!info.VMGAttributes.fCompatibleRegion[i]) regionMask |= 1 << i;
  j.Field("regionMask", regionMask);
  j.Field("parentalLevel", static_cast<int64_t>(info.ParentalLevel));
  // The braces build the string from exactly two characters, so a zero in the code does not cut it
  // short as it would in a C string.
  j.Field("country", std::string{static_cast<char>(info.CountryCode[0]),
                                 static_cast<char>(info.CountryCode[1])});
  Language(j, "defaultMenuLanguage", info.DefaultMenuLanguage);
  Language(j, "defaultAudioLanguage", info.DefaultAudioLanguage);
  Language(j, "defaultSubpictureLanguage", info.DefaultSubpictureLanguage);
  j.Key("titles");
  j.BeginArray();
  for (int k = 0; k < info.Titles.Count(); ++k) {
    const TQX_DVD_TitleInfo& t = *info.Titles.Item(static_cast<uint32_t>(k));
    const DVD_TitleAttributes& a = t.TitleAttributes;
    const DVD_HMSF_TIMECODE& tc = t.TotalTime;
    j.Begin();
    j.Field("number", k + 1);
    j.Field("chapters", static_cast<int64_t>(t.ChaptersCount));
    j.Field("parentalLevels", static_cast<int64_t>(t.ParentalLevels));
    // Room for the widest result: three byte values print as at most 255:255:255, which is 11
    // characters and the NUL.
    char hms[16];
    std::snprintf(hms, sizeof hms, "%u:%02u:%02u", tc.bHours, tc.bMinutes, tc.bSeconds);
    j.Field("time", hms);
    // Whole seconds only: 1:02:03 gives 3600 + 120 + 3 = 3723. The frames left over follow in
    // their own field, to be read with timeCodeFps.
    j.Field("seconds", static_cast<int64_t>(tc.bHours * 3600 + tc.bMinutes * 60 + tc.bSeconds));
    j.Field("frames", static_cast<int>(tc.bFrames));
    // 0 means that neither rate flag is set, so a reader must check for it before dividing frames
    // by this value.
    j.Field("timeCodeFps", (t.TimeCodeFlags & DVD_TC_FLAG_25fps)   ? 25
                           : (t.TimeCodeFlags & DVD_TC_FLAG_30fps) ? 30
                                                                   : 0);
    Video(j, a.VideoAttributes);
    j.Key("audio");
    j.BeginArray();
    for (ULONG s = 0; s < std::min<ULONG>(a.ulNumberOfAudioStreams, 8); ++s) {
      const DVD_AudioAttributes& au = a.AudioAttributes[s];
      j.Begin();
      j.Field("format", DvdAudioFormatName(au.AudioFormat));
      j.Field("channels", static_cast<int>(au.bNumberOfChannels));
      j.Field("frequency", static_cast<int64_t>(au.dwFrequency));
      j.Field("quantization", static_cast<int>(au.bQuantization));
      j.Field("languageCode", mp::dvd::LanguageCodeFromLcid(au.Language));
      j.Field("language", LanguageFromIndex(au.Language));
      j.Field("lcid", static_cast<int64_t>(au.Language));
      j.End();
    }
    j.EndArray();
    j.Key("subpictures");
    j.BeginArray();
    for (ULONG s = 0; s < std::min<ULONG>(a.ulNumberOfSubpictureStreams, 32); ++s) {
      const DVD_SubpictureAttributes& sp = a.SubpictureAttributes[s];
      j.Begin();
      j.Field("languageCode", mp::dvd::LanguageCodeFromLcid(sp.Language));
      j.Field("language", LanguageFromIndex(sp.Language));
      j.Field("lcid", static_cast<int64_t>(sp.Language));
      j.End();
    }
    j.EndArray();
    j.End();
  }
  j.EndArray();
  j.End();
  return j.Text();
}

}  // namespace

// Returns 0 after a listing, 1 when the volume cannot be read, and what UsageError gives for a bad
// command line. Nothing goes to stdout until the volume has passed its check.
int RunDvd(const std::vector<std::string>& args) {
  bool json = false;
  std::vector<std::string> paths;
  bool options = true;
  for (const std::string& a : args) {
    if (options && a == "--") {
      options = false;
    } else if (options && a == "--json") {
      json = true;
    } else if (options && a.size() > 1 && a[0] == '-') {
      return UsageError("unknown option " + a);
    } else {
      // Besides plain names, this takes a lone "-" and whatever follows "--", so a path that
      // starts with a dash can still be given.
      paths.push_back(a);
    }
  }
  if (paths.size() != 1) return UsageError("dvd takes one PATH");
  const std::string& path = paths[0];
  // The DVD reader walks a volume's files and sectors on this machine: an object on a server
  // is refused before any request is made.
  std::string problem = io::IsRemoteName(path)
                            ? "a DVD-Video volume must be local (a folder or an image here)"
                            : VolumeProblem(path);
  if (!problem.empty()) {
    std::fprintf(stderr, "mediaprobe: %s: %s\n", Displayed(io::RedactName(path)).c_str(),
                 problem.c_str());
    return 1;
  }
  // The name must be set before the read. The read's outcome is not looked at here; the check
  // above is what turns an unreadable volume into a message.
  TQXVideoInfo vi(nullptr);
  vi.SetFileName(path);
  vi.ReadDVDInfo();
  if (json) {
    WriteLine(JsonText(path, *vi.DVDInfo()));
  } else {
    for (const std::string& line : TextLines(*vi.DVDInfo())) WriteLine(line);
  }
  return 0;
}

}  // namespace mp::tool
