// English language names for the Windows locale identifiers (LCIDs) that DVD navigation reports
// for audio and subpicture streams. Exported from libmediaprobe.so for applications; the
// component itself never calls it. Pure function over a constant table: any thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/export.h"

// The language name of an LCID, or "[Unknown language]". The whole 32-bit value is the key:
// an identifier with a sort order (bits 16-19) is a different locale and is not named.
MP_API std::string LanguageFromIndex(uint32_t lcid);
