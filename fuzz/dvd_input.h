// Feeds arbitrary bytes to the DVD reader as the IFO files of a volume: the first four bytes
// (little-endian) give the length of VIDEO_TS.IFO, which follows; the rest is VTS_01_0.IFO.
// Both are written to a VIDEO_TS folder and read with ReadDVDInfo. Shared by the libFuzzer
// target and the regression test that replays what the fuzzer once found. One thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace mp {
void DvdInput(const uint8_t* data, size_t size);
// The input that DvdInput splits into the two files given.
std::string DvdInputFrom(const std::string& vmgIfo, const std::string& vtsIfo);
}  // namespace mp
