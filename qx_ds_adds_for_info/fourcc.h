// Four-character code text: a bitmap header's biCompression as the probe and the media type
// description print it. Pure function; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/export.h"

// "RGB", "RLE8", "RLE4", "BITFIELDS" for 0 to 3; otherwise the code's bytes, lowest first,
// up to the first zero byte, each taken as it is.
MP_API std::string GetFOURCC(uint32_t code);
