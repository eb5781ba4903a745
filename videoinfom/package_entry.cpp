// The shared library's own translation unit; everything else comes whole from the layers'
// static libraries.
#include "videoinfom/package.h"
