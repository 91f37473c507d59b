// The port host functions (host/port_host.h) for Octave's and MATLAB's
// extension interface, and the MEX entries' input reading.
#include "host/port_mex.h"

#include "host/mex_support.h"

#include <cstdio>
#include <cstring>

#ifndef _WIN32
#include <dlfcn.h>
#endif

namespace port_host {

io_lib_setting read_io_lib() {
  mxArray* variable = mexGetVariable("global", "IO_LIB");
  if (!variable) return {io_lib_setting::missing, {}};
  if (!mxIsChar(variable)) {
    mxDestroyArray(variable);
    return {io_lib_setting::not_text, {}};
  }
  if (mxGetNumberOfDimensions(variable) > 2 || mxGetDimensions(variable)[0] > 1) {
    mxDestroyArray(variable);
    return {io_lib_setting::not_one_row, {}};
  }
  const std::size_t length = mxGetNumberOfElements(variable) + 1;
  char* path = static_cast<char*>(mxCalloc(length, 1));
  mxGetString(variable, path, static_cast<mwSize>(length));
  mxDestroyArray(variable);
  io_lib_setting setting{io_lib_setting::path_given, path};
  mxFree(path);
  return setting;
}

void warn(const char* identifier, const char* message) { host::warn(identifier, message); }

namespace {

// Octave's own warning function, which names no module: liboctave's handler
// for warnings with an identifier (a C variable that the interpreter sets).
// Null in other hosts.
using octave_warning = void (*)(const char* identifier, const char* format, ...);
octave_warning octave_warning_function() {
#ifdef _WIN32
  return nullptr;
#else
  const auto handler = static_cast<octave_warning*>(dlsym(RTLD_DEFAULT, "current_liboctave_warning_with_id_handler"));
  return handler ? *handler : nullptr;
#endif
}

}  // namespace

// Octave names the module of a MEX warning by the call that is running, and
// outside a call as "unknown": Octave's warning function is called directly,
// with the module named in the text. Elsewhere the MEX warning serves. A
// warning made an error has no call to end: its text goes to stderr.
void warn_outside_call(const char* identifier, const char* message) noexcept {
  const char* colon = std::strchr(identifier, ':');
  const int module_length = colon ? static_cast<int>(colon - identifier) : 0;
  char text[1024];
  std::snprintf(text, sizeof text, "%.*s: %s", module_length, identifier, message);
  try {
    if (const octave_warning warn_in_octave = octave_warning_function())
      warn_in_octave(identifier, "%s", text);
    else
      mexWarnMsgIdAndTxt(identifier, "%s", text);
  } catch (...) {
    std::fprintf(stderr, "warning: %s\n", text);
  }
}

void raise_error(const char* identifier, const char* message, const char* reason) {
  if (reason) host::warn(identifier, reason);
  host::raise_error(identifier, message);
}

}  // namespace port_host

namespace port_mex {

port_arguments read_arguments(int count, const mxArray* inputs[]) {
  port_arguments arguments{};
  for (int i = 0; i < count && i < 4; ++i) {
    const mxArray* input = inputs[i];
    const bool real_numeric = mxIsNumeric(input) && !mxIsComplex(input) && !mxIsSparse(input) && !mxIsEmpty(input);
    // mxGetScalar reads the first element as a double whatever the numeric class.
    arguments.input[i] = {real_numeric, mxGetNumberOfElements(input), real_numeric ? mxGetScalar(input) : 0.0};
  }
  return arguments;
}

}  // namespace port_mex
