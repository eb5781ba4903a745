/*
 * Builds a throwaway directory tree that passes for sysfs, procfs and devfs, and answers driver
 * queries from maps. The constructor makes the tree and points the environment at it, so it must
 * run before the roots are read; the Add calls then lay down the files a scan looks for. Sound
 * cards and PCMs share two listing files, which are written afresh from the kept vectors on each
 * addition. ScriptedKernel is separate: it takes the kernel's place from construction to
 * destruction, keyed by the full node path.
 */
#include "backends/devices/fake_machine.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace mp::devices::testing {

namespace fs = std::filesystem;

namespace {
// The order matters: the constructor sets these by index to the sys, proc and dev folders.
constexpr const char* kVariables[] = {"MEDIAPROBE_SYSFS", "MEDIAPROBE_PROCFS", "MEDIAPROBE_DEVFS"};
}

FakeMachine::FakeMachine() {
  // mkdtemp replaces the six X's in place, so it needs a writable buffer, and pattern holds the
  // real folder name afterwards.
  std::string pattern = (fs::temp_directory_path() / "mp-machine-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
  root_ = pattern;
  for (const char* dir : {"sys/class", "proc", "dev"}) fs::create_directories(Path(dir));
  setenv(kVariables[0], Path("sys").c_str(), 1);
  setenv(kVariables[1], Path("proc").c_str(), 1);
  setenv(kVariables[2], Path("dev").c_str(), 1);
}

FakeMachine::~FakeMachine() {
  for (const char* v : kVariables) unsetenv(v);
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(root_, ec);
}

void FakeMachine::Write(const std::string& relative, const std::string& text) {
  fs::path p = Path(relative);
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

void FakeMachine::Remove(const std::string& relative) {
  fs::remove_all(Path(relative));
}

void FakeMachine::AddVideoNode(int number, const std::string& name, int index) {
  std::string node = "video" + std::to_string(number);
  std::string dir = "sys/class/video4linux/" + node + "/";
  Write(dir + "name", name + "\n");
  Write(dir + "index", std::to_string(index) + "\n");
  Write(dir + "dev", "81:" + std::to_string(number) + "\n");
  Write(dir + "uevent", "MAJOR=81\nMINOR=" + std::to_string(number) + "\nDEVNAME=" + node + "\n");
  // An empty plain file is enough for a presence check, but the real KernelDevices refuses it
  // because it is no character device. Without a ScriptedKernel, ScanV4l2 therefore decides on the
  // index file written above.
  Write("dev/" + node, "");
}

void FakeMachine::AddDvbFrontend(int adapter, int frontend) {
  std::string a = std::to_string(adapter), f = std::to_string(frontend);
  std::string dir = "sys/class/dvb/dvb" + a + ".frontend" + f + "/";
  Write(dir + "dev", "212:" + f + "\n");
  Write(dir + "uevent",
        "MAJOR=212\nDVB_ADAPTER_NUM=" + a + "\nDEVNAME=dvb/adapter" + a + "/frontend" + f + "\n");
  Write("dev/dvb/adapter" + a + "/frontend" + f, "");
}

void FakeMachine::AddSoundCard(int card, const std::string& id, const std::string& name) {
  cards_.push_back({card, id, name});
  WriteAlsaFiles();
}

void FakeMachine::AddPcm(int card, int device, const std::string& name, bool playback,
                         bool capture) {
  pcms_.push_back({card, device, name, playback, capture});
  // Playback and capture are separate folders: card 0, device 3 with both gives card0/pcm3p and
  // card0/pcm3c, which AlsaPcmPresent looks for.
  std::string dir = "proc/asound/card" + std::to_string(card) + "/pcm" + std::to_string(device);
  if (playback) Write(dir + "p/info", "card: " + std::to_string(card) + "\n");
  if (capture) Write(dir + "c/info", "card: " + std::to_string(card) + "\n");
  WriteAlsaFiles();
}

// The two files as the kernel writes them.
void FakeMachine::WriteAlsaFiles() {
  std::string cards;
  for (const Card& c : cards_) {
    char line[256];
    std::snprintf(line, sizeof line, "%2d [%-15s]: %s - %s\n", c.number, c.id.c_str(), "Driver",
                  c.name.c_str());
    cards += line;
    cards += "                      " + c.name + " at 0xf7f10000 irq 32\n";
  }
  if (cards_.empty()) cards = "--- no soundcards ---\n";
  Write("proc/asound/cards", cards);
  std::string pcm;
  for (const Pcm& p : pcms_) {
    char head[16];
    std::snprintf(head, sizeof head, "%02d-%02d: ", p.card, p.device);
    pcm += head + p.name + " : " + p.name;
    if (p.playback) pcm += " : playback 1";
    if (p.capture) pcm += " : capture 1";
    pcm += "\n";
  }
  Write("proc/asound/pcm", pcm);
}

ScriptedKernel::ScriptedKernel() {
  SetKernelDevicesForTest(this);
}

ScriptedKernel::~ScriptedKernel() {
  SetKernelDevicesForTest(nullptr);
}

V4l2Facts ScriptedKernel::QueryV4l2(const std::string& node, const std::string&,
                                    bool details) const {
  auto it = v4l2.find(node);
  // A scripted node whose file was taken away with Remove stops answering, as an unplugged device
  // would.
  if (it == v4l2.end() || !fs::exists(node)) return {};
  V4l2Facts f = it->second;
  if (details) {
    // Counts detailed queries that found a scripted node; the member is mutable because the query
    // is const.
    ++detailedQueries;
  } else {
    f.formats.clear();
    f.controls.clear();
  }
  return f;
}

std::string ScriptedKernel::DvbFrontendName(const std::string& node, const std::string&) const {
  auto it = dvb.find(node);
  return it == dvb.end() ? std::string() : it->second;
}

}  // namespace mp::devices::testing
