#include "backends/devices/kernel.h"

#include <fcntl.h>
#include <linux/dvb/frontend.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace mp::devices {
namespace {

// Null means the real kernel is used. The pointer is not owned, so the installer must reset it
// before its object dies.
std::atomic<const KernelDevices*> g_standIn{nullptr};

// Closes the node on every path.
class Node {
 public:
  // Opens node when it is a character device whose number matches sysDev ("major:minor").
  Node(const std::string& node, const std::string& sysDev) {
    // The type is checked before opening, because merely opening a FIFO or a device can block or
    // have effects.
    struct stat st {};
    if (::stat(node.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return;
    unsigned maj = 0, min = 0;
    // With "81:0" the node must have major 81 and minor 0; text that does not parse as two numbers
    // refuses the node, while an empty string skips the check.
    if (!sysDev.empty() && (std::sscanf(sysDev.c_str(), "%u:%u", &maj, &min) != 2 ||
                            major(st.st_rdev) != maj || minor(st.st_rdev) != min))
      return;
    // O_NONBLOCK keeps the open from waiting on the device, O_CLOEXEC keeps the descriptor out of
    // child programs, and O_NOCTTY stops a terminal from becoming the controlling one.
    fd_ = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  }
  ~Node() {
    if (fd_ >= 0) ::close(fd_);
  }
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  bool Open() const { return fd_ >= 0; }
  // ioctl, retried when a signal interrupts it.
  bool Ask(unsigned long request, void* arg) const {
    int r;
    do {
      r = ::ioctl(fd_, request, arg);
    } while (r < 0 && errno == EINTR);
    // A positive result counts as failure too; the requests made here return 0 on success.
    return r == 0;
  }

 private:
  int fd_ = -1;
};

// Text from a fixed-size, possibly unterminated driver field.
template <size_t N>
std::string FieldText(const uint8_t (&field)[N]) {
  // Stops at the first zero byte or at the field's end, so a name that fills all N bytes is kept
  // whole without reading past it.
  size_t n = 0;
  while (n < N && field[n]) ++n;
  return std::string(reinterpret_cast<const char*>(field), n);
}
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// The first character sits in the lowest byte: 0x56595559 gives "YUYV". Zero bytes are dropped.
// With the top bit set, as in 0xA0363159, the last byte is cleared back to a space and the result
// is "Y16 -BE".
std::string FourccText(uint32_t code) {
  std::string s;
  for (int i = 0; i < 4; ++i) {
    char c = static_cast<char>((code >> (8 * i)) & 0xFF);
    if (c) s += c;
  }
  // Big-endian variants of a layout carry the top bit (V4L2_PIX_FMT_FLAG_BE on the last byte).
  if (!s.empty() && (static_cast<unsigned char>(s.back()) & 0x80)) {
    s.back() = static_cast<char>(s.back() & 0x7F);
    s += "-BE";
  }
  return s;
}

// The driver gives seconds per frame, so the fraction is turned over: 1/30 becomes "30" and
// 1001/30000 becomes "29.97". A zero numerator would divide by zero and yields empty text instead.
std::string RateText(const v4l2_fract& interval) {
  if (interval.numerator == 0) return {};
  double fps = double(interval.denominator) / interval.numerator;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", fps);
  return buf;
}

std::string RatesFor(const Node& node, uint32_t pixfmt, uint32_t w, uint32_t h) {
  std::string out;
  v4l2_frmivalenum iv{};
  iv.pixel_format = pixfmt, iv.width = w, iv.height = h;
  for (iv.index = 0; iv.index < 64 && node.Ask(VIDIOC_ENUM_FRAMEINTERVALS, &iv); ++iv.index) {
    if (iv.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
      std::string r = RateText(iv.discrete);
      if (r.empty()) continue;
      if (!out.empty()) out += ", ";
      out += r;
    } else {
      // The longest interval is the lowest rate, hence max feeds lo: intervals from 1/60 to 1/5
      // read "5 to 60 fps". A range is described by a single entry, so the loop ends here.
      std::string lo = RateText(iv.stepwise.max), hi = RateText(iv.stepwise.min);
      out = lo + " to " + hi;
      break;
    }
  }
  return out.empty() ? out : out + " fps";
}

void ReadFormats(const Node& node, V4l2Facts& facts) {
  // The multi-planar type is used only when the node lacks the single-planar capability; the type
  // also decides which member of the format union is valid below.
  uint32_t type =
      (facts.caps & V4L2_CAP_VIDEO_CAPTURE_MPLANE) && !(facts.caps & V4L2_CAP_VIDEO_CAPTURE)
          ? V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE
          : V4L2_BUF_TYPE_VIDEO_CAPTURE;
  v4l2_format now{};
  now.type = type;
  // If the driver will not tell its present format, haveNow stays false and no format is marked
  // current, even one whose code happens to be 0.
  bool haveNow = node.Ask(VIDIOC_G_FMT, &now);
  uint32_t nowFmt = 0, nowW = 0, nowH = 0;
  if (haveNow && type == V4L2_BUF_TYPE_VIDEO_CAPTURE) {
    nowFmt = now.fmt.pix.pixelformat, nowW = now.fmt.pix.width, nowH = now.fmt.pix.height;
  } else if (haveNow) {
    nowFmt = now.fmt.pix_mp.pixelformat, nowW = now.fmt.pix_mp.width, nowH = now.fmt.pix_mp.height;
  }

  v4l2_fmtdesc desc{};
  desc.type = type;
  // Drivers number their formats from 0; a bound keeps a faulty one from running on.
  for (desc.index = 0; desc.index < 256 && node.Ask(VIDIOC_ENUM_FMT, &desc); ++desc.index) {
    V4l2Format f;
    f.fourcc = FourccText(desc.pixelformat);
    f.description = FieldText(desc.description);
    f.current = haveNow && desc.pixelformat == nowFmt;
    if (f.current) f.currentSize = std::to_string(nowW) + "x" + std::to_string(nowH);
    v4l2_frmsizeenum fs{};
    fs.pixel_format = desc.pixelformat;
    // A driver that does not list sizes fails at index 0 and leaves sizes empty; FormatChoices
    // still counts such a format once.
    for (fs.index = 0; fs.index < 256 && node.Ask(VIDIOC_ENUM_FRAMESIZES, &fs); ++fs.index) {
      if (fs.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        f.sizes.push_back(
            {std::to_string(fs.discrete.width) + "x" + std::to_string(fs.discrete.height),
             RatesFor(node, desc.pixelformat, fs.discrete.width, fs.discrete.height)});
      } else {
        const auto& s = fs.stepwise;
        // A stepwise range becomes one entry, and its rates are asked for at the largest size, so
        // smaller sizes may allow faster ones.
        f.sizes.push_back({std::to_string(s.min_width) + "x" + std::to_string(s.min_height) +
                               " to " + std::to_string(s.max_width) + "x" +
                               std::to_string(s.max_height),
                           RatesFor(node, desc.pixelformat, s.max_width, s.max_height)});
        break;
      }
    }
    facts.formats.push_back(std::move(f));
  }
}

const char* ControlType(uint32_t type) {
  switch (type) {
    case V4L2_CTRL_TYPE_INTEGER:
      return "integer";
    case V4L2_CTRL_TYPE_BOOLEAN:
      return "boolean";
    case V4L2_CTRL_TYPE_MENU:
      return "menu";
    case V4L2_CTRL_TYPE_INTEGER_MENU:
      return "integer menu";
    case V4L2_CTRL_TYPE_BUTTON:
      return "button";
    case V4L2_CTRL_TYPE_INTEGER64:
      return "integer64";
    case V4L2_CTRL_TYPE_STRING:
      return "string";
    case V4L2_CTRL_TYPE_BITMASK:
      return "bitmask";
    default:
      return "compound";
  }
}

// Turns a menu index into its label, or into the item's number for an integer menu. An index the
// driver has no item for is shown as the bare number.
std::string MenuText(const Node& node, const v4l2_queryctrl& q, int64_t value) {
  v4l2_querymenu m{};
  m.id = q.id;
  m.index = static_cast<uint32_t>(value);
  if (!node.Ask(VIDIOC_QUERYMENU, &m)) return std::to_string(value);
  if (q.type == V4L2_CTRL_TYPE_INTEGER_MENU) return std::to_string(m.value);
  return FieldText(m.name);
}

void ReadControls(const Node& node, V4l2Facts& facts) {
  v4l2_queryctrl q{};
  // With this flag the driver returns the first control whose id is above the one given, so
  // starting from 0 walks all of them in rising order until the query fails.
  q.id = V4L2_CTRL_FLAG_NEXT_CTRL;
  for (int guard = 0; guard < 1024 && node.Ask(VIDIOC_QUERYCTRL, &q); ++guard) {
    // The id is kept apart because q is cleared below; skipped controls still need it to move the
    // walk forward.
    uint32_t id = q.id;
    if (!(q.flags & V4L2_CTRL_FLAG_DISABLED) && q.type != V4L2_CTRL_TYPE_CTRL_CLASS) {
      V4l2Control c;
      c.name = FieldText(q.name);
      c.type = ControlType(q.type);
      bool menu = q.type == V4L2_CTRL_TYPE_MENU || q.type == V4L2_CTRL_TYPE_INTEGER_MENU;
      // Other types, such as buttons, strings and bitmasks, are listed by name and type, with
      // their values and range left empty.
      bool valued = q.type == V4L2_CTRL_TYPE_INTEGER || q.type == V4L2_CTRL_TYPE_BOOLEAN || menu;
      if (valued) {
        c.defaultValue =
            menu ? MenuText(node, q, q.default_value) : std::to_string(q.default_value);
        v4l2_control now{};
        now.id = q.id;
        // A write-only control or a failed read leaves current empty, while the default is still
        // shown.
        if (!(q.flags & V4L2_CTRL_FLAG_WRITE_ONLY) && node.Ask(VIDIOC_G_CTRL, &now))
          c.current = menu ? MenuText(node, q, now.value) : std::to_string(now.value);
      }
      if (menu) {
        // The 64-bit counter cannot overflow when maximum is the largest 32-bit value, and the
        // second test caps the items asked for at 256. Menus may have gaps, so a refused index is
        // skipped rather than ending the list.
        for (int64_t i = q.minimum; i <= q.maximum && i - q.minimum < 256; ++i) {
          v4l2_querymenu m{};
          m.id = q.id;
          m.index = static_cast<uint32_t>(i);
          if (!node.Ask(VIDIOC_QUERYMENU, &m)) continue;
          if (!c.range.empty()) c.range += ", ";
          c.range +=
              q.type == V4L2_CTRL_TYPE_INTEGER_MENU ? std::to_string(m.value) : FieldText(m.name);
        }
      } else if (q.type == V4L2_CTRL_TYPE_INTEGER) {
        c.range = std::to_string(q.minimum) + " to " + std::to_string(q.maximum) + ", step " +
                  std::to_string(q.step);
      } else if (q.type == V4L2_CTRL_TYPE_BOOLEAN) {
        c.range = "0, 1";
      }
      facts.controls.push_back(std::move(c));
    }
    // Clearing the struct leaves no answer from the last control in it before the next request.
    q = {};
    q.id = id | V4L2_CTRL_FLAG_NEXT_CTRL;
  }
}

}  // namespace

V4l2Facts KernelDevices::QueryV4l2(const std::string& path, const std::string& sysDev,
                                   bool details) const {
  V4l2Facts facts;
  Node node(path, sysDev);
  if (!node.Open()) return facts;
  v4l2_capability cap{};
  if (!node.Ask(VIDIOC_QUERYCAP, &cap)) return facts;
  facts.answered = true;
  // capabilities covers the whole physical device, while device_caps covers this node. Taking the
  // former when the latter exists would make a camera's metadata node look like a capture node.
  facts.caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
  facts.card = FieldText(cap.card);
  if (details) {
    ReadFormats(node, facts);
    ReadControls(node, facts);
  }
  return facts;
}

std::string KernelDevices::DvbFrontendName(const std::string& path,
                                           const std::string& sysDev) const {
  Node node(path, sysDev);
  if (!node.Open()) return {};
  dvb_frontend_info info{};
  if (!node.Ask(FE_GET_INFO, &info)) return {};
  return FieldText(info.name);
}

const KernelDevices& Kernel() {
  static const KernelDevices kernel;
  const KernelDevices* standIn = g_standIn.load();
  return standIn ? *standIn : kernel;
}

void SetKernelDevicesForTest(const KernelDevices* standIn) {
  g_standIn.store(standIn);
}

// A format with three sizes and one with none give 3 + 1 = 4.
int FormatChoices(const V4l2Facts& facts) {
  int n = 0;
  for (const V4l2Format& f : facts.formats)
    n += f.sizes.empty() ? 1 : static_cast<int>(f.sizes.size());
  return n;
}

}  // namespace mp::devices
