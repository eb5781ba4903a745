// The package entry of libmediaprobe.so (Register puts TQXVideoInfo on the palette page
// "Kestrova") and the pair that makes a filter graph visible to outside graph viewers through
// the running object table while the component works with it. Any thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dshow/interfaces.h"
#include "platform/export.h"

extern "C" MP_API void Register();

// Registers graph in the running object table under "!FilterGraph <address> pid <pid>", weakly
// (it does not keep the graph alive). The registration number goes to *registration.
MP_API HRESULT AddGraphToRot(IFilterGraph* graph, DWORD* registration);
// Revokes a registration made by AddGraphToRot; the table's failure for an unknown number.
MP_API HRESULT RemoveGraphFromRot(DWORD registration);

// The item name "FilterGraph %p pid %x": the address in upper-case hexadecimal with
// pointerDigits digits (8 on a 32-bit build, 16 on a 64-bit one), the process id in upper-case
// hexadecimal without leading zeros.
MP_API std::string RotItemName(uint64_t address, uint32_t pid,
                               int pointerDigits = static_cast<int>(2 * sizeof(void*)));

// The kit's version, "major.minor.patch".
extern "C" MP_API const char* MediaProbeVersion();
