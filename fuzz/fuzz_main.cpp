// libFuzzer entry of every fuzz target: each input goes to the target's input function
// (MP_FUZZ_INPUT, declared in MP_FUZZ_HEADER; see mp_fuzz_target in CMakeLists.txt).
#include <cstddef>
#include <cstdint>

#include MP_FUZZ_HEADER

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MP_FUZZ_INPUT(data, size);
  return 0;
}
