// libFuzzer entry: every input is the pair of IFO files of a DVD-Video volume (dvd_input.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/dvd_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mp::DvdInput(data, size);
  return 0;
}
