// Helpers shared by every module's entry: the one way to raise a host error,
// an array created with memory running out told as std::bad_alloc, and
// (host/host_numbers.h) the one rule by which a host double becomes an
// integer.
#ifndef HOST_MEX_SUPPORT_H
#define HOST_MEX_SUPPORT_H

#include "mex.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "host/host_numbers.h"

namespace host {

// Ends the module call with a message and an identifier ("module:reason")
// that scripts can catch by; never returns (the abort only tells the
// compiler so). The message is passed as an argument, never as the format;
// a trailing line feed goes into the format, as mexErrMsgTxt keeps it, so a
// message reads exactly as it did before it had an identifier.
[[noreturn]] inline void raise_error(const char* identifier, const char* message) {
  const std::size_t length = std::strlen(message);
  if (length > 0 && message[length - 1] == '\n') {
    char text[1024];
    std::snprintf(text, sizeof text, "%.*s", static_cast<int>(length - 1), message);
    mexErrMsgIdAndTxt(identifier, "%s\n", text);
  } else {
    mexErrMsgIdAndTxt(identifier, "%s", message);
  }
  std::abort();
}

// A warning the user can turn off by its identifier; the call goes on.
inline void warn(const char* identifier, const char* message) { mexWarnMsgIdAndTxt(identifier, "%s", message); }

// The array that create() makes through the host. When the host cannot
// allocate it, Octave raises its own error, which has no identifier, as an
// exception of a type that a module built for any host cannot name; within
// the sizes a module's checks allow, nothing but memory makes a creation
// fail, so any failure is rethrown as std::bad_alloc, for the module to
// raise its own error once it has given back what it holds.
template <typename Create>
mxArray* created_array(Create create) {
  try {
    return create();
  } catch (...) {
    throw std::bad_alloc();
  }
}

inline bool is_real_full_double(const mxArray* array) {
  return mxIsDouble(array) && !mxIsComplex(array) && !mxIsSparse(array);
}

inline bool is_real_numeric_scalar(const mxArray* array) {
  return mxIsNumeric(array) && !mxIsComplex(array) && !mxIsSparse(array) && mxGetNumberOfElements(array) == 1;
}

}  // namespace host

#endif
