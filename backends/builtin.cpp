#include "backends/builtin.h"

#include <mutex>

#include "backends/dvd/dvd_backend.h"
#include "backends/devices/devices_backend.h"
#include "backends/ffmpeg/ffmpeg_backend.h"

namespace mp {

void RegisterBuiltinClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Each back end adds its registration call here.
    RegisterFfmpegClasses();
    RegisterDvdClasses();
    RegisterDeviceClasses();
  });
}

}  // namespace mp
