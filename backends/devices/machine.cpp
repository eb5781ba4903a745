/*
 * Lists video nodes, DVB frontends and ALSA PCMs by reading sysfs and procfs text under the given
 * roots. The scans walk a class folder or parse a listing, skip entries whose names or numbers do
 * not parse, and sort by number because directory order is arbitrary. V4L2 and DVB entries are
 * then put to Kernel() for what sysfs does not tell, with a fallback when no answer comes.
 * Unreadable files and folders count as empty, so a missing subsystem gives an empty list instead
 * of an error.
 */
#include "backends/devices/machine.h"

#include <linux/videodev2.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "backends/devices/kernel.h"

namespace mp::devices {
namespace {

namespace fs = std::filesystem;

// A variable set to empty text counts as unset, which keeps the paths from losing their root.
std::string RootFrom(const char* variable, const char* usual) {
  const char* v = std::getenv(variable);
  return v && *v ? std::string(v) : std::string(usual);
}

// A small text file of sysfs or procfs; names and numbers are short, so a bound keeps a
// misbehaving file (or a FIFO laid where a file should be) from being read without end.
std::string ReadSmall(const fs::path& path, size_t limit = 64 * 1024) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  std::ifstream in(path, std::ios::binary);
  // The file is read up to the limit and cut to what arrived, since procfs files commonly report a
  // size of 0 and st_size cannot be relied on.
  std::string out(limit, '\0');
  in.read(out.data(), static_cast<std::streamsize>(limit));
  out.resize(static_cast<size_t>(in.gcount()));
  return out;
}

std::string FirstLine(const fs::path& path) {
  std::string s = ReadSmall(path, 4096);
  s = s.substr(0, s.find('\n'));
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
  return s;
}

// The whole text must be one number that fits an int: "12a", "" and "99999999999" give nothing,
// while "-3" passes.
std::optional<int> Number(std::string_view s) {
  int v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// "prefix" followed by a decimal number and nothing else.
std::optional<int> Numbered(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return std::nullopt;
  std::string_view digits = name.substr(prefix.size());
  // Number would accept a minus sign, so digits are checked first and "video-1" is refused; Number
  // then still rejects values too large for an int.
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return Number(digits);
}

// The device node's name under /dev from the uevent file's DEVNAME, when it is a plain
// relative path; else the fallback.
std::string DevName(const fs::path& sysDir, const std::string& fallback) {
  // The first DEVNAME line decides: one that is not plain gives the fallback, and later lines are
  // not looked at.
  std::istringstream lines(ReadSmall(sysDir / "uevent"));
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.starts_with("DEVNAME=")) continue;
    std::string name = line.substr(8);
    fs::path p(name);
    bool plain = !name.empty() && p.is_relative();
    // A ".." part could lead the joined path out of the dev root, so such names are turned down.
    for (const auto& part : p)
      if (part == ".." || part == ".") plain = false;
    return plain ? name : fallback;
  }
  return fallback;
}

std::vector<fs::directory_entry> Entries(const fs::path& dir) {
  std::vector<fs::directory_entry> out;
  std::error_code ec;
  // Both opening and stepping report through ec, so a missing folder gives no entries and a
  // failure midway keeps those gathered so far.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(*it);
  return out;
}

// "Trimmed" text between separators.
std::string Trim(std::string_view s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string_view::npos) return {};
  size_t b = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(a, b - a + 1));
}

}  // namespace

// The environment is read on each call, so roots set by a test apply to the next scan.
Roots CurrentRoots() {
  return {RootFrom("MEDIAPROBE_SYSFS", "/sys"), RootFrom("MEDIAPROBE_PROCFS", "/proc"),
          RootFrom("MEDIAPROBE_DEVFS", "/dev")};
}

// Follows symbolic links, so a dangling link counts as absent, and so does a path whose parent may
// not be searched.
bool PathPresent(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::vector<V4l2Node> ScanV4l2(const Roots& roots) {
  std::vector<V4l2Node> out;
  for (const auto& e : Entries(fs::path(roots.sys) / "class" / "video4linux")) {
    std::string kernelName = e.path().filename().string();
    // radioN, vbiN, v4l-subdevN and the like carry no video of their own.
    std::optional<int> number = Numbered(kernelName, "video");
    if (!number) continue;
    V4l2Node n;
    n.number = *number;
    n.sysDir = e.path().string();
    n.sysDev = FirstLine(e.path() / "dev");
    // DEVNAME is relative to /dev, so "video0" under the usual root becomes "/dev/video0".
    n.devNode = (fs::path(roots.dev) / DevName(e.path(), kernelName)).string();
    n.name = FirstLine(e.path() / "name");
    // Details are left out because listing formats and controls takes many more requests per node.
    V4l2Facts facts = Kernel().QueryV4l2(n.devNode, n.sysDev, false);
    if (facts.answered) {
      n.capture = facts.caps & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE);
      n.tuner = facts.caps & V4L2_CAP_TUNER;
      // The name from sysfs wins; the driver's card name fills in for a missing one, and the
      // kernel name is the last resort.
      if (n.name.empty()) n.name = facts.card;
    } else {
      // Without the driver's answer (no access, or no driver behind the node), the first node
      // of a device is taken as its capture node: a camera's metadata node comes after it.
      std::optional<int> index = Number(FirstLine(e.path() / "index"));
      // An index file that is missing or unreadable also counts as capture, so that a usable
      // device is not hidden.
      n.capture = !index || *index == 0;
    }
    if (n.name.empty()) n.name = kernelName;
    out.push_back(std::move(n));
  }
  std::sort(out.begin(), out.end(),
            [](const auto& a, const auto& b) { return a.number < b.number; });
  return out;
}

std::vector<DvbFrontend> ScanDvb(const Roots& roots) {
  std::vector<DvbFrontend> out;
  for (const auto& e : Entries(fs::path(roots.sys) / "class" / "dvb")) {
    std::string kernelName = e.path().filename().string();
    // "dvb0.frontend1" splits at the dot into "dvb0" and "frontend1", giving adapter 0 and
    // frontend 1. Entries such as "dvb0.demux0" have no such part and are passed over.
    size_t dot = kernelName.find(".frontend");
    if (dot == std::string::npos) continue;
    std::optional<int> adapter = Numbered(kernelName.substr(0, dot), "dvb");
    std::optional<int> frontend = Numbered(kernelName.substr(dot + 1), "frontend");
    if (!adapter || !frontend) continue;
    DvbFrontend f;
    f.adapter = *adapter, f.frontend = *frontend;
    f.sysDir = e.path().string();
    f.sysDev = FirstLine(e.path() / "dev");
    std::string fallback =
        "dvb/adapter" + std::to_string(*adapter) + "/frontend" + std::to_string(*frontend);
    f.devNode = (fs::path(roots.dev) / DevName(e.path(), fallback)).string();
    f.name = Kernel().DvbFrontendName(f.devNode, f.sysDev);
    if (f.name.empty())
      f.name = "DVB adapter " + std::to_string(*adapter) + " frontend " + std::to_string(*frontend);
    out.push_back(std::move(f));
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return std::pair(a.adapter, a.frontend) < std::pair(b.adapter, b.frontend);
  });
  return out;
}

std::vector<AlsaPcm> ScanAlsa(const Roots& roots) {
  fs::path asound = fs::path(roots.proc) / "asound";
  // cards: " 0 [PCH            ]: HDA-Intel - HDA Intel PCH", then a line with the long name.
  std::vector<std::pair<int, std::string>> cards;
  std::istringstream cardLines(ReadSmall(asound / "cards"));
  std::string line;
  while (std::getline(cardLines, line)) {
    size_t bracket = line.find(" [");
    size_t colon = line.find("]: ");
    // The long-name line normally has no bracket pair and drops out here, as does "--- no
    // soundcards ---"; otherwise the text before the bracket must still be a number.
    if (bracket == std::string::npos || colon == std::string::npos || colon < bracket) continue;
    std::optional<int> card = Number(Trim(line.substr(0, bracket)));
    if (!card) continue;
    std::string rest = line.substr(colon + 3);
    // Splits at the first " - ": "HDA-Intel - HDA Intel PCH" keeps "HDA Intel PCH", as the hyphen
    // in the driver's name has no spaces around it.
    size_t dash = rest.find(" - ");
    cards.emplace_back(*card, Trim(dash == std::string::npos ? rest : rest.substr(dash + 3)));
  }
  auto cardName = [&](int card) {
    for (const auto& [n, name] : cards)
      if (n == card && !name.empty()) return name;
    // Used when a PCM's card is missing from the cards list or has no name.
    return "Card " + std::to_string(card);
  };

  // pcm: "00-00: ALC3232 Analog : ALC3232 Analog : playback 1 : capture 1".
  std::vector<AlsaPcm> out;
  std::istringstream pcmLines(ReadSmall(asound / "pcm"));
  while (std::getline(pcmLines, line)) {
    size_t dash = line.find('-'), colon = line.find(": ");
    // The dash has to come before the colon, so that "00-03: " splits into card 0 and device 3 and
    // a dash within the name is not taken for it.
    if (dash == std::string::npos || colon == std::string::npos || dash > colon) continue;
    std::optional<int> card = Number(line.substr(0, dash));
    std::optional<int> device = Number(line.substr(dash + 1, colon - dash - 1));
    if (!card || !device) continue;
    AlsaPcm p;
    p.card = *card, p.device = *device;
    std::string rest = line.substr(colon + 2);
    // The stream counts stand last; what is left is the PCM's id and name.
    for (;;) {
      // Working from the end, the sample line loses "capture 1", then "playback 1", and stops at
      // "ALC3232 Analog". Searching from the front would trip over the separator between id and
      // name.
      size_t sep = rest.rfind(" : ");
      if (sep == std::string::npos) break;
      std::string tail = rest.substr(sep + 3);
      if (tail.starts_with("playback ")) {
        p.playback = true;
      } else if (tail.starts_with("capture ")) {
        p.capture = true;
      } else {
        break;
      }
      rest.resize(sep);
    }
    // Of "id : name" the part after the first separator is kept, so the sample ends up as "HDA
    // Intel PCH, ALC3232 Analog". With no name left, the card's name stands alone.
    size_t sep = rest.find(" : ");
    std::string pcmName = Trim(sep == std::string::npos ? rest : rest.substr(sep + 3));
    p.name = cardName(p.card) + (pcmName.empty() ? "" : ", " + pcmName);
    out.push_back(std::move(p));
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return std::pair(a.card, a.device) < std::pair(b.card, b.device);
  });
  return out;
}

// Tests for one direction's folder, such as asound/card0/pcm0c for capture, without parsing the
// listings again.
bool AlsaPcmPresent(const Roots& roots, int card, int device, bool capture) {
  fs::path dir = fs::path(roots.proc) / "asound" / ("card" + std::to_string(card)) /
                 ("pcm" + std::to_string(device) + (capture ? "c" : "p"));
  return PathPresent(dir.string());
}

}  // namespace mp::devices
