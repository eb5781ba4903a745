#include "videoinfom/package.h"

#include <unistd.h>

#include <cstdio>

#include "backends/builtin.h"
#include "platform/com/objidl.h"
#include "videoinfom/videoinfom.h"

const char* MediaProbeVersion() {
  return MP_VERSION;
}

void Register() {
  RegisterComponents("Kestrova", {ComponentClassOf<TQXVideoInfo>()});
}

std::string RotItemName(uint64_t address, uint32_t pid, int pointerDigits) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "FilterGraph %0*llX pid %X", pointerDigits,
                static_cast<unsigned long long>(address), pid);
  return buf;
}

HRESULT AddGraphToRot(IFilterGraph* graph, DWORD* registration) {
  ComPtr<IRunningObjectTable> rot;
  HRESULT hr = GetRunningObjectTable(0, rot.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  std::string item =
      RotItemName(reinterpret_cast<uintptr_t>(graph), static_cast<uint32_t>(getpid()));
  ComPtr<IMoniker> moniker;
  hr = CreateItemMoniker(u"!", Utf8ToUtf16(item).c_str(), moniker.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  return rot->Register(0, graph, moniker.Get(), registration);
}

HRESULT RemoveGraphFromRot(DWORD registration) {
  ComPtr<IRunningObjectTable> rot;
  HRESULT hr = GetRunningObjectTable(0, rot.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  return rot->Revoke(registration);
}

// Loading the library is the package's initialisation: the back ends' classes become
// available to CoCreateInstance.
[[gnu::constructor]] static void InitialisePackage() {
  mp::RegisterBuiltinClasses();
}
