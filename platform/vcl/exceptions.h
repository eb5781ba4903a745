// The exception classes that the kit's components raise: every one carries its message text.
// Exported, so that a host catching them across libmediaprobe.so sees the same types.
#pragma once

#include <stdexcept>
#include <string>

#include "platform/export.h"

// Base of the kit's exceptions.
class MP_API Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  std::string Message() const { return what(); }
};

// An index outside a list.
class MP_API EListError : public Exception {
 public:
  using Exception::Exception;
};

// A failed assertion; the message is the assertion's text.
class MP_API EAssertionFailed : public Exception {
 public:
  using Exception::Exception;
};

// Floating-point errors: a division by zero (EZeroDivide) or an invalid operation such as 0/0
// (EInvalidOp).
class MP_API EMathError : public Exception {
 public:
  using Exception::Exception;
};
class MP_API EZeroDivide : public EMathError {
 public:
  using EMathError::EMathError;
};
class MP_API EInvalidOp : public EMathError {
 public:
  using EMathError::EMathError;
};

// An object that does not offer the interface it was cast to.
class MP_API EIntfCastError : public Exception {
 public:
  using Exception::Exception;
};

// A persistent object asked to take the contents of one it cannot copy.
class MP_API EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// A stream that cannot give what was asked of it, and the filer's errors in reading an object
// back from one (a damaged or truncated property list, a value of the wrong kind).
class MP_API EStreamError : public Exception {
 public:
  using Exception::Exception;
};
class MP_API EReadError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

// Raises EListError with the usual text for index i.
[[noreturn]] MP_API void RaiseListIndexError(long long i);

// a / b for doubles, raising EZeroDivide for x/0 and EInvalidOp for 0/0, as the component's
// arithmetic must; never returns an infinity or NaN made by the division itself.
MP_API double CheckedDivide(double a, double b);
