// Test support: a machine of the test's own, laid out under a temporary folder as sysfs,
// procfs and devfs would show it, with MEDIAPROBE_SYSFS, MEDIAPROBE_PROCFS and MEDIAPROBE_DEVFS
// pointing at it for the fixture's life; and a stand-in for the drivers' answers. One fake
// machine per process at a time, made and used on the test's thread; and a recorder of the
// dialogs shown.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "backends/devices/kernel.h"
#include "platform/com/dialogs.h"

namespace mp::devices::testing {

class FakeMachine {
 public:
  FakeMachine();
  ~FakeMachine();
  FakeMachine(const FakeMachine&) = delete;
  FakeMachine& operator=(const FakeMachine&) = delete;

  // A V4L2 video node videoN named name; index is sysfs's place of the node in its device
  // (a camera's metadata node is index 1).
  void AddVideoNode(int number, const std::string& name, int index = 0);
  // A DVB frontend dvbA.frontendF with its node dvb/adapterA/frontendF.
  void AddDvbFrontend(int adapter, int frontend);
  // An ALSA card (a line of /proc/asound/cards) and a PCM device of it.
  void AddSoundCard(int card, const std::string& id, const std::string& name);
  void AddPcm(int card, int device, const std::string& name, bool playback, bool capture);
  // Removes a file or folder of the tree, given relative to its root ("dev/video0").
  void Remove(const std::string& relative);
  // Writes a file of the tree, making its folders.
  void Write(const std::string& relative, const std::string& text);

  const std::string& Root() const { return root_; }
  std::string Path(const std::string& relative) const { return root_ + "/" + relative; }

 private:
  void WriteAlsaFiles();

  std::string root_;
  struct Card {
    int number;
    std::string id, name;
  };
  struct Pcm {
    int card, device;
    std::string name;
    bool playback, capture;
  };
  std::vector<Card> cards_;
  std::vector<Pcm> pcms_;
};

// Answers in the drivers' place for the nodes it was told of; installed for its life.
class ScriptedKernel final : public KernelDevices {
 public:
  ScriptedKernel();
  ~ScriptedKernel() override;
  ScriptedKernel(const ScriptedKernel&) = delete;
  ScriptedKernel& operator=(const ScriptedKernel&) = delete;

  std::map<std::string, V4l2Facts> v4l2;   // by node path
  std::map<std::string, std::string> dvb;  // frontend names by node path
  mutable int detailedQueries = 0;

  V4l2Facts QueryV4l2(const std::string& node, const std::string& sysDev,
                      bool details) const override;
  std::string DvbFrontendName(const std::string& node, const std::string& sysDev) const override;
};

// The dialog requests that reached the hook while this object lived (no presenter installed).
struct ShownDialogs {
  std::vector<DialogRequest> requests;
  ShownDialogs() {
    SetDialogHook([this](const DialogRequest& r) { requests.push_back(r); });
  }
  ~ShownDialogs() { SetDialogHook(nullptr); }
  ShownDialogs(const ShownDialogs&) = delete;
  ShownDialogs& operator=(const ShownDialogs&) = delete;
};

}  // namespace mp::devices::testing
