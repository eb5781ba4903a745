// Entry of the DVD back end: registers the DVD graph builder (CLSID_DvdGraphBuilder) in the
// object system's class table. Called once by mp::RegisterBuiltinClasses; any thread.
#pragma once

namespace mp {
void RegisterDvdClasses();
}
