// What the kernel's drivers answer about a device node: V4L2 capabilities, formats and
// controls, a DVB frontend's name. Only character devices are opened (read-only, non-blocking),
// and only when their device number is the one sysfs gives, so a moved root full of plain files
// (a test's fake machine) is never asked. Tests may answer in the kernel's place; that is set
// before devices are enumerated, never while another thread enumerates.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mp::devices {

// One pixel format with its frame sizes ("640x480", or a range for stepwise sizes) and, for
// each size, the frame rates as text ("30, 15 fps"; empty when the driver does not say).
struct V4l2Format {
  std::string fourcc;
  std::string description;
  struct Size {
    std::string size;
    std::string rates;
  };
  std::vector<Size> sizes;
  bool current = false;  // the format the device is set to now
  std::string currentSize;
};

// One control as the source dialog lists it.
struct V4l2Control {
  std::string name, type, current, defaultValue, range;
};

struct V4l2Facts {
  bool answered = false;  // the node answered the capability query
  uint32_t caps = 0;      // V4L2_CAP_* of the node
  std::string card;
  // Filled only when details were asked for.
  std::vector<V4l2Format> formats;
  std::vector<V4l2Control> controls;
};

class KernelDevices {
 public:
  virtual ~KernelDevices() = default;
  // node: the device node's path; sysDev: sysfs's "major:minor" for it (empty: not checked).
  virtual V4l2Facts QueryV4l2(const std::string& node, const std::string& sysDev,
                              bool details) const;
  // The frontend's name as its driver gives it, or empty.
  virtual std::string DvbFrontendName(const std::string& node, const std::string& sysDev) const;
};

// The kernel, or the stand-in a test installed.
const KernelDevices& Kernel();
// Installs a stand-in (not owned); null restores the kernel.
void SetKernelDevicesForTest(const KernelDevices* standIn);

// The number of formats a format dialog offers: every size of every pixel format.
int FormatChoices(const V4l2Facts& facts);

}  // namespace mp::devices
