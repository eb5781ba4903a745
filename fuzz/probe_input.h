// Feeds arbitrary bytes, written to a file, through the Media Detector and the probe
// (ReadInfo) and through the play check. Shared by the libFuzzer target and the regression
// test that replays every input the fuzzer once crashed on. One thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mp {
void ProbeInput(const uint8_t* data, size_t size);
}
