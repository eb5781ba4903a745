/*
 * Turns stream, chapter and tag details into "Name: value" lines, and expands the names given on a
 * command line into the files to probe. The two halves share no state. DetailLines only formats
 * what it is handed, with small helpers for flags and times. FolderFiles decides for each name
 * whether it is a remote prefix, a folder or anything else, and sends folders through the
 * recursive Walk, which gathers paths and error text in an ExpandedNames. Walk leaves paths in
 * directory order, so sorting is left to FolderFiles. Failures become text in errors and do not
 * stop the expansion.
 */
#include "tools/info_details.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "demo/report.h"
#include "platform/io/byte_source.h"
#include "tools/display.h"

namespace mp::tool {
namespace {

std::string YesNo(bool b) {
  return b ? "yes" : "no";
}

// Joins the names of the set flags in the fixed order below: Default and Commentary together give
// "default, commentary". With none set the result is empty, and the caller's line ends after
// "Flags: ".
std::string Flags(const TQXStreamDetails& s) {
  std::string out;
  auto add = [&out](bool on, const char* name) {
    if (!on) return;
    if (!out.empty()) out += ", ";
    out += name;
  };
  add(s.Default, "default");
  add(s.Forced, "forced");
  add(s.HearingImpaired, "hearing impaired");
  add(s.VisualImpaired, "visual impaired");
  add(s.Commentary, "commentary");
  return out;
}

// 00:01:02.345; the magnitude is taken unsigned, so that every value has its text.
std::string Time(int64_t ms) {
  // Negating ms itself would overflow for the lowest int64_t; the subtraction from zero in
  // unsigned arithmetic is defined for it too.
  const unsigned long long m =
      ms < 0 ? 0ULL - static_cast<unsigned long long>(ms) : static_cast<unsigned long long>(ms);
  char buf[48];
  // Hours are not wrapped into days, so their field grows past two digits. 3723004 ms gives 1
  // hour, 62 % 60 = 2 minutes, 3723 % 60 = 3 seconds and 4 ms: "01:02:03.004". The largest value
  // needs 13 hour digits, which still fits in buf.
  std::snprintf(buf, sizeof buf, "%s%02llu:%02llu:%02llu.%03llu", ms < 0 ? "-" : "", m / 3600000,
                m / 60000 % 60, m / 1000 % 60, m % 1000);
  return buf;
}

struct Closer {
  void operator()(DIR* d) const { ::closedir(d); }
};

// Appends to out, so one object collects the whole tree through the recursion. A folder that
// cannot be opened costs one error line, and its siblings are still walked.
void Walk(const std::string& folder, ExpandedNames& out) {
  std::unique_ptr<DIR, Closer> dir(::opendir(folder.c_str()));
  if (!dir) {
    out.errors += "mediaprobe: " + Displayed(folder) + ": " + std::strerror(errno) + "\n";
    return;
  }
  std::vector<std::string> folders;
  errno = 0;
  while (const dirent* e = ::readdir(dir.get())) {
    // Walking these two would lead back into this folder or up into its parent, without end.
    if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
    std::string path = folder + (folder.ends_with('/') ? "" : "/") + e->d_name;
    struct stat st {};
    // lstat shows a link as a link, so a link to a folder fails the S_ISDIR test below and is
    // never descended into.
    if (::lstat(path.c_str(), &st) != 0) {
      // Gone meanwhile, or a file that cannot be reached by its name: in a folder that may be
      // listed but not searched, or below a path longer than the system takes. No probe
      // could open it, so it is reported here, never passed over.
      if (errno != ENOENT)
        out.errors += "mediaprobe: " + Displayed(path) + ": " + std::strerror(errno) + "\n";
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      folders.push_back(std::move(path));
    } else if (S_ISREG(st.st_mode)) {
      out.folderFiles.push_back(std::move(path));
    } else if (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      // The stat in the condition has overwritten st with the link's target, so the file type
      // tested is the target's, while the path kept is the link's own. A dangling link fails that
      // stat and is left out.
      out.folderFiles.push_back(std::move(path));
    }
    // FIFOs, devices, sockets and links to folders are no media files of this folder.
  }
  // Closed before going down: otherwise a deep tree would hold one open descriptor for each level.
  dir.reset();
  for (const std::string& f : folders) Walk(f, out);
}

}  // namespace

std::vector<std::string> DetailLines(const TQXFileDetails& d, char sep) {
  std::vector<std::string> lines;
  lines.push_back("Container: " + d.Container);
  lines.push_back("Container name: " + d.ContainerName);
  int n = 0;
  for (const TQXStreamDetails& s : d.Streams) {
    // The heading counts from 1 in the order of d.Streams; the Index line below carries the
    // stream's own number, which may differ.
    lines.push_back("Stream #" + IntegerText(++n));
    lines.push_back("Index: " + IntegerText(s.Index));
    lines.push_back("Type: " + s.Type);
    lines.push_back("Codec: " + s.Codec);
    lines.push_back("Codec name: " + s.CodecName);
    lines.push_back("Language: " + s.Language);
    lines.push_back("Language name: " + s.LanguageName);
    lines.push_back("Title: " + s.Title);
    lines.push_back("Flags: " + Flags(s));
    if (s.Type == "video") {
      lines.push_back("Width: " + IntegerText(s.Width));
      lines.push_back("Height: " + IntegerText(s.Height));
      lines.push_back("Display width: " + IntegerText(s.DisplayWidth));
      lines.push_back("Display height: " + IntegerText(s.DisplayHeight));
      lines.push_back("Rotation: " + IntegerText(s.Rotation));
      lines.push_back("Profile: " + s.Profile);
      lines.push_back("Level: " + s.Level);
      lines.push_back("Bit depth: " + IntegerText(s.BitDepth));
      lines.push_back("Chroma subsampling: " + s.ChromaSubsampling);
      lines.push_back("Scan type: " + s.ScanType);
      lines.push_back("Field order: " + s.FieldOrder);
      lines.push_back("Color primaries: " + s.ColorPrimaries);
      lines.push_back("Transfer characteristics: " + s.TransferCharacteristics);
      lines.push_back("Matrix coefficients: " + s.MatrixCoefficients);
      lines.push_back("Color range: " + s.ColorRange);
      lines.push_back("HDR format: " + s.HDRFormat);
      // The line is written with an empty value when there is no mastering data, so each video
      // stream has the same set of lines. Only the two luminances use sep.
      if (s.MasteringDisplay)
        lines.push_back("Mastering display: " + s.MasteringDisplay->Primaries + ", " +
                        FloatText(s.MasteringDisplay->MinLuminance, sep) + " to " +
                        FloatText(s.MasteringDisplay->MaxLuminance, sep) + " cd/m2");
      else
        lines.push_back("Mastering display: ");
      lines.push_back("MaxCLL: " + IntegerText(s.MaxCLL));
      lines.push_back("MaxFALL: " + IntegerText(s.MaxFALL));
      lines.push_back("Frame rate: " + s.FrameRateExact);
      lines.push_back("Frame rate mode: " + s.FrameRateMode);
      lines.push_back("Closed captions: " + YesNo(s.ClosedCaptions));
    } else if (s.Type == "audio") {
      lines.push_back("Channel layout: " + s.ChannelLayout);
      lines.push_back("Profile: " + s.Profile);
      lines.push_back("Bit depth: " + IntegerText(s.BitDepth));
      lines.push_back("Sample rate: " + IntegerText(s.SampleRate));
      lines.push_back("Channels: " + IntegerText(s.Channels));
    } else {
      lines.push_back("Format: " + s.Format);
    }
  }
  // Chapters are numbered from 1 again, independent of the streams.
  n = 0;
  for (const TQXChapter& c : d.Chapters) {
    lines.push_back("Chapter #" + IntegerText(++n));
    lines.push_back("Start: " + Time(c.StartMS));
    lines.push_back("End: " + Time(c.EndMS));
    lines.push_back("Title: " + c.Title);
  }
  if (!d.Tags.empty()) {
    lines.push_back("Tags");
    for (const auto& [key, value] : d.Tags) lines.push_back(key + ": " + value);
  }
  return lines;
}

// names keeps the order of the arguments, with each folder replaced in place by its sorted files;
// folderFiles is sorted as a whole. Nothing is deduplicated: a folder given twice yields its files
// twice.
ExpandedNames FolderFiles(const std::vector<std::string>& given) {
  ExpandedNames out;
  for (const std::string& name : given) {
    // Tested before any stat, so a remote prefix is not looked up as a local path. The check for
    // empty guards back().
    if (io::IsRemoteName(name) && !name.empty() && name.back() == '/') {
      // A prefix of an object store stands for the objects below it, sorted by key.
      out.anyFolder = true;
      std::vector<std::string> objects;
      std::string problem;
      if (!io::ListObjects(name, &objects, &problem))
        out.errors += "mediaprobe: " + Displayed(io::RedactName(name)) + ": " + problem + "\n";
      // Whatever the listing has put into objects is taken over, even when it reported a problem.
      out.names.insert(out.names.end(), objects.begin(), objects.end());
      out.folderFiles.insert(out.folderFiles.end(), objects.begin(), objects.end());
      continue;
    }
    struct stat st {};
    // A name that stat fails on is passed through without an error here, so a missing file stays
    // among the names to probe.
    if (::stat(name.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      out.names.push_back(name);
      continue;
    }
    out.anyFolder = true;
    // A separate result for each folder confines the sort to its own files. Given "z.avi" and then
    // folder "a", names starts with z.avi, followed by the files of a.
    ExpandedNames inner;
    Walk(name, inner);
    std::sort(inner.folderFiles.begin(), inner.folderFiles.end());
    out.names.insert(out.names.end(), inner.folderFiles.begin(), inner.folderFiles.end());
    out.folderFiles.insert(out.folderFiles.end(), inner.folderFiles.begin(),
                           inner.folderFiles.end());
    out.errors += inner.errors;
  }
  // Each folder's run is sorted only in itself: folders "b" and "a" given in that order leave b's
  // files first until this sort.
  std::sort(out.folderFiles.begin(), out.folderFiles.end());
  return out;
}

}  // namespace mp::tool
