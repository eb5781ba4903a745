/*
 * Raises the index error and checks a divisor before dividing.
 */
#include "platform/vcl/exceptions.h"

void RaiseListIndexError(long long i) {
  throw EListError("List index out of bounds (" + std::to_string(i) + ")");
}

double CheckedDivide(double a, double b) {
  if (b == 0.0) {
    // Only NaN differs from itself, so NaN/0 counts as invalid too.
    if (a == 0.0 || a != a) throw EInvalidOp("Invalid floating point operation");
    throw EZeroDivide("Floating point division by zero");
  }
  return a / b;
}
