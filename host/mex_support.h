// Helpers shared by every module's entry: the one way to raise a host error,
// and (host/host_numbers.h) the one rule by which a host double becomes an
// integer.
#ifndef HOST_MEX_SUPPORT_H
#define HOST_MEX_SUPPORT_H

#include "mex.h"

#include <cstdint>
#include <cstdlib>

#include "host/host_numbers.h"

namespace host {

// mexErrMsgTxt ends the module call and never returns; the abort only tells
// the compiler so.
[[noreturn]] inline void raise_error(const char* message) {
  mexErrMsgTxt(message);
  std::abort();
}

// The same with an identifier ("module:reason") that scripts can catch by.
// The message is passed as an argument, never as the format.
[[noreturn]] inline void raise_error(const char* identifier, const char* message) {
  mexErrMsgIdAndTxt(identifier, "%s", message);
  std::abort();
}

// A warning the user can turn off by its identifier; the call goes on.
inline void warn(const char* identifier, const char* message) { mexWarnMsgIdAndTxt(identifier, "%s", message); }

inline bool is_real_full_double(const mxArray* array) {
  return mxIsDouble(array) && !mxIsComplex(array) && !mxIsSparse(array);
}

inline bool is_real_numeric_scalar(const mxArray* array) {
  return mxIsNumeric(array) && !mxIsComplex(array) && !mxIsSparse(array) && mxGetNumberOfElements(array) == 1;
}

}  // namespace host

#endif
