// libFuzzer entry: every input is a media file to probe and to check for playability.
#include <cstddef>
#include <cstdint>

#include "fuzz/probe_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mp::ProbeInput(data, size);
  return 0;
}
