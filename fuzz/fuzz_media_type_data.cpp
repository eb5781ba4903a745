// libFuzzer entry: every input is the "data" property of a media type, and a property list.
#include <cstddef>
#include <cstdint>

#include "fuzz/graph_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mp::MediaTypeDataInput(data, size);
  return 0;
}
