// libFuzzer entry: every input is a graph file to open, load and rewrite.
#include <cstddef>
#include <cstdint>

#include "fuzz/graph_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mp::GraphFileInput(data, size);
  return 0;
}
