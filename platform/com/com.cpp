/*
 * Creates objects by looking up a class identifier in a process-wide map of factories, and keeps a
 * per-thread count that must be above zero before creation is allowed. Registration, removal and
 * lookup share one mutex, which is released before a factory runs. The task allocator at the end
 * wraps the C heap and shares no state with the rest.
 */
#include "platform/com/com.h"

#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "platform/com/guarded.h"

namespace {

thread_local int t_init_count = 0;

struct ClassTable {
  std::mutex m;
  std::unordered_map<GUID, ClassFactory> classes;
};

ClassTable& Table() {
  static ClassTable* t = new ClassTable;  // never destroyed: used from static destructors too
  return *t;
}

}  // namespace

HRESULT CoInitialize(void* reserved) {
  return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED);
}

HRESULT CoInitializeEx(void*, DWORD) {
  // The old count decides the answer: the first call sees 0 and gives S_OK, the second sees 1 and
  // gives S_FALSE. Both raise the count, so both need a CoUninitialize.
  return t_init_count++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
  // An extra call stops at zero. A negative count would make the next CoInitializeEx answer
  // S_FALSE and leave the thread uninitialised.
  if (t_init_count > 0) --t_init_count;
}

bool CoIsInitialized() {
  return t_init_count > 0;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (t_init_count == 0) return CO_E_NOTINITIALIZED;
  if (outer) return CLASS_E_NOAGGREGATION;
  ClassFactory factory;
  {
    auto& t = Table();
    std::lock_guard<std::mutex> lock(t.m);
    auto it = t.classes.find(clsid);
    if (it == t.classes.end()) return REGDB_E_CLASSNOTREG;
    // Copied so that it runs without the lock: a factory may create or register classes itself,
    // and std::mutex is not recursive. The copy also survives a concurrent CoUnregisterClass.
    factory = it->second;
  }
  HRESULT hr = mp::Guarded([&] { return factory(riid, ppv); });
  // A factory that threw left nothing usable behind.
  if (FAILED(hr)) *ppv = nullptr;
  return hr;
}

void CoRegisterClass(REFCLSID clsid, ClassFactory factory) {
  auto& t = Table();
  std::lock_guard<std::mutex> lock(t.m);
  t.classes[clsid] = std::move(factory);
}

HRESULT CoUnregisterClass(REFCLSID clsid) {
  auto& t = Table();
  std::lock_guard<std::mutex> lock(t.m);
  return t.classes.erase(clsid) ? S_OK : S_FALSE;
}

void* CoTaskMemAlloc(size_t size) {
  // malloc(0) may return null, so asking for one byte keeps null as the sign of exhausted memory.
  return std::malloc(size ? size : 1);
}
void* CoTaskMemRealloc(void* p, size_t size) {
  // A size of zero could free the block in realloc; one byte keeps p's replacement a real block
  // that the caller still frees.
  return std::realloc(p, size ? size : 1);
}
void CoTaskMemFree(void* p) {
  std::free(p);
}
