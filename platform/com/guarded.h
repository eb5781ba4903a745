// Guarded: runs the body of an object's method so that no C++ exception crosses the object
// boundary, which callers of the framework's interfaces cannot catch. Any thread.
#pragma once

#include <new>
#include <stdexcept>

#include "platform/com/hresult.h"

namespace mp {

// What an exception that leaves the body becomes. A family of objects with codes of its own
// (the structured storage) passes its own table.
struct GuardedErrors {
  HRESULT outOfMemory = E_OUTOFMEMORY;  // std::bad_alloc
  HRESULT tooLong = E_FAIL;             // std::length_error: a container asked past its limit
  HRESULT other = E_FAIL;               // any other exception
};

// The body's result; by default E_OUTOFMEMORY when memory ran out, E_FAIL for any other
// exception.
template <class F>
HRESULT Guarded(F&& body, const GuardedErrors& errors = {}) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return errors.outOfMemory;
  } catch (const std::length_error&) {
    return errors.tooLong;
  } catch (...) {
    return errors.other;
  }
}

}  // namespace mp
