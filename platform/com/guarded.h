// Guarded: runs the body of an object's method so that no C++ exception crosses the object
// boundary, which callers of the framework's interfaces cannot catch. Any thread.
#pragma once

#include <new>

#include "platform/com/hresult.h"

namespace mp {

// The body's result; E_OUTOFMEMORY when memory ran out, E_FAIL for any other exception.
template <class F>
HRESULT Guarded(F&& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

}  // namespace mp
