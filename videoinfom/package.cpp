#include "videoinfom/package.h"

#include "backends/builtin.h"
#include "videoinfom/videoinfom.h"

const char* MediaProbeVersion() {
  return MP_VERSION;
}

void Register() {
  RegisterComponents("Kestrova", {ComponentClassOf<TQXVideoInfo>()});
}

// Loading the library is the package's initialisation: the back ends' classes become
// available to CoCreateInstance.
[[gnu::constructor]] static void InitialisePackage() {
  mp::RegisterBuiltinClasses();
}
