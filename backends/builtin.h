// Registers every back end's classes (Media Detector, filter graph, ...) in the object
// system's class table. Idempotent and thread-safe; libmediaprobe.so calls it when it loads,
// programs and tests that link the layers statically call it once at start.
#pragma once

#include "platform/export.h"

namespace mp {
MP_API void RegisterBuiltinClasses();
}
