#include "port/binding.h"

#include <limits>

namespace port {
namespace {

constexpr char io_lib_missing[] = "IO_LIB not found or is nor global variable.";
constexpr char io_lib_not_text[] = "IO_LIB must be text: the path of the port driver library.";
constexpr char out32_missing[] = "GetProcAddress for Oup32 Failed.\n";
constexpr char inp32_missing[] = "GetProcAddress for Inp32 Failed.\n";
constexpr char is_open_missing[] = "GetProcAddress for IsOpen Failed.\n";
constexpr char driver_closed[] =
    "Parellel Port library is not loaded.(Try running as an administrator).\n";

constexpr const char* unreadable_input_messages[] = {
    "The port address must be a non-empty real numeric array.",
    "The value must be a non-empty real numeric array.",
    "The duration must be a non-empty real numeric array.",
    "The delay must be a non-empty real numeric array.",
};

// The library's path, from the global IO_LIB; the host's copies are given
// back before any error is raised.
char* io_lib_path() {
  mxArray* variable = mexGetVariable("global", "IO_LIB");
  if (!variable) host::raise_error(io_lib_missing);
  if (!mxIsChar(variable)) {
    mxDestroyArray(variable);
    host::raise_error(io_lib_not_text);
  }
  const std::size_t length = mxGetNumberOfElements(variable) + 1;
  char* path = static_cast<char*>(mxCalloc(length, 1));
  mxGetString(variable, path, static_cast<mwSize>(length));
  mxDestroyArray(variable);
  return path;
}

template <typename Entry>
Entry resolve(const port_binding& binding, const char* name, const char* missing_message) {
  auto entry = reinterpret_cast<Entry>(port_platform::find_entry(binding.library, name));
  if (!entry) release_and_raise(binding, missing_message);
  return entry;
}

}  // namespace

port_binding bind_port_library(const char* load_failure_message) {
  char* path = io_lib_path();
  port_binding binding{port_platform::load_library(path), nullptr, nullptr};
  mxFree(path);
  if (!binding.library) host::raise_error(load_failure_message);
  binding.Out32 = resolve<port_driver::out32_entry>(binding, port_driver::out32_name, out32_missing);
  binding.Inp32 = resolve<port_driver::inp32_entry>(binding, port_driver::inp32_name, inp32_missing);
  auto is_open = resolve<port_driver::is_open_entry>(binding, port_driver::is_open_name, is_open_missing);
  if (is_open() == 0) release_and_raise(binding, driver_closed);
  return binding;
}

void release_and_raise(const port_binding& binding, const char* message) {
  port_platform::release_library(binding.library);
  host::raise_error(message);
}

const char* first_unreadable_input(int count, const mxArray* inputs[]) {
  for (int i = 0; i < count; ++i) {
    const mxArray* input = inputs[i];
    if (!mxIsNumeric(input) || mxIsComplex(input) || mxIsSparse(input) || mxIsEmpty(input))
      return unreadable_input_messages[i];
  }
  return nullptr;
}

// mxGetScalar reads the first element as a double whatever the numeric class.
std::uint16_t port_address(const mxArray* input) {
  return low_bits<std::uint16_t, build_integer>(mxGetScalar(input));
}

std::uint8_t port_byte(const mxArray* input) { return low_bits<std::uint8_t, build_integer>(mxGetScalar(input)); }

std::int32_t milliseconds(const mxArray* input) {
  const double ms = mxGetScalar(input);
  if (!(ms > 0)) return 0;
  if (ms >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(ms);
}

}  // namespace port
