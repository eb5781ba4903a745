#include "backends/dvd/dvd_backend.h"

#include <cstdlib>

#include "backends/dvd/navigator.h"
#include "platform/com/com.h"
#include "platform/dshow/dshow.h"

namespace mp {

void RegisterDvdClasses() {
  // libdvdcss, where a machine has it, writes to the terminal unless told not to; libdvdread
  // loads it on the first open. A setting the user made is kept.
  setenv("DVDCSS_VERBOSE", "0", 0);
  CoRegisterClass(CLSID_DvdGraphBuilder, dvd::CreateDvdGraphBuilder);
}

}  // namespace mp
