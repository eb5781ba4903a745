// The object system: per-thread initialisation, object creation through the in-process class
// table that back ends register into, and the task allocator. Any thread; the class table is
// guarded by a lock, the initialisation count is per thread.
#pragma once

#include <cstddef>
#include <functional>

#include "platform/com/unknown.h"

inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr DWORD CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
inline constexpr DWORD COINIT_MULTITHREADED = 0x0;

// Initialises the object system on this thread: S_OK the first time, S_FALSE when it already
// was. Each successful call is matched by one CoUninitialize.
MP_API HRESULT CoInitialize(void* reserved);
MP_API HRESULT CoInitializeEx(void* reserved, DWORD flags);
MP_API void CoUninitialize();
// Whether the calling thread has initialised the object system.
MP_API bool CoIsInitialized();

// Makes a new object of class clsid and answers its interface riid. Errors: E_POINTER,
// CO_E_NOTINITIALIZED (this thread did not initialise), CLASS_E_NOAGGREGATION (an outer
// object), REGDB_E_CLASSNOTREG (no such class), or what the class's factory answers.
MP_API HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsctx, REFIID riid,
                                void** ppv);

// A class factory: makes one object and answers riid on it.
using ClassFactory = std::function<HRESULT(REFIID riid, void** ppv)>;
// Adds (or replaces) a class in the in-process class table.
MP_API void CoRegisterClass(REFCLSID clsid, ClassFactory factory);
// Removes a class; S_FALSE when it was not registered.
MP_API HRESULT CoUnregisterClass(REFCLSID clsid);

// The task allocator: format blocks and strings handed between objects and callers.
MP_API void* CoTaskMemAlloc(size_t size);
MP_API void* CoTaskMemRealloc(void* p, size_t size);
MP_API void CoTaskMemFree(void* p);

// Convenience for factories: make Impl and answer riid on it.
template <class Impl>
HRESULT CreateComInstance(REFIID riid, void** ppv) {
  auto obj = MakeCom<Impl>();
  return obj->QueryInterface(riid, ppv);
}
