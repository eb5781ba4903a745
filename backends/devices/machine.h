// The machine's devices as the kernel lists them: V4L2 video nodes (/sys/class/video4linux),
// DVB frontends (/sys/class/dvb) and ALSA PCM devices (/proc/asound). The roots /sys, /proc and
// /dev move with MEDIAPROBE_SYSFS, MEDIAPROBE_PROCFS and MEDIAPROBE_DEVFS, read at every scan.
// Each scan reads the tree afresh and returns its devices in a fixed order; any thread.
#pragma once

#include <string>
#include <vector>

namespace mp::devices {

struct Roots {
  std::string sys, proc, dev;
};
// The roots from the environment; an unset or empty variable keeps the usual root.
Roots CurrentRoots();

struct V4l2Node {
  int number = 0;       // N of videoN
  std::string sysDir;   // the node's folder under class/video4linux
  std::string sysDev;   // "major:minor" from sysfs
  std::string devNode;  // its device node
  std::string name;     // the device's name from sysfs
  bool capture = false;
  bool tuner = false;
};
// The video nodes in number order.
std::vector<V4l2Node> ScanV4l2(const Roots& roots);

struct DvbFrontend {
  int adapter = 0, frontend = 0;
  std::string sysDir, sysDev, devNode, name;
};
// The DVB frontends in adapter and frontend order.
std::vector<DvbFrontend> ScanDvb(const Roots& roots);

struct AlsaPcm {
  int card = 0, device = 0;
  std::string name;  // "card name, PCM name", as ALSA describes its hardware devices
  bool playback = false, capture = false;
};
// The PCM devices in card and device order.
std::vector<AlsaPcm> ScanAlsa(const Roots& roots);
// Whether the ALSA PCM (its playback or capture side) is still there.
bool AlsaPcmPresent(const Roots& roots, int card, int device, bool capture);

// Whether a path names something (any kind of file).
bool PathPresent(const std::string& path);

}  // namespace mp::devices
