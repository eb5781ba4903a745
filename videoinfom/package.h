// The package entry of libmediaprobe.so (Register puts TQXVideoInfo on the palette page
// "Kestrova") and the pair that makes a filter graph visible to outside graph viewers through
// the running object table while the component works with it. Any thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dshow/interfaces.h"
#include "platform/export.h"
#include "qx_ds_adds_for_info/graph_files.h"

extern "C" MP_API void Register();

// AddGraphToRot, RemoveGraphFromRot and RotItemName: one implementation serves this unit and
// the helper module.

// The kit's version, "major.minor.patch".
extern "C" MP_API const char* MediaProbeVersion();
