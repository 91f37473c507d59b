#include "port/binding.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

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

// Null for the value: a NaN byte keeps the documented conversion to 0.
constexpr const char* not_finite_messages[] = {
    "The port address must be a finite number, not NaN or Inf.",
    nullptr,
    "The duration must be a finite number, not NaN or Inf.",
    "The delay must be a finite number, not NaN or Inf.",
};

// How a warning names an input the conversion changes, and what the input
// must be for the conversion to keep it as it is.
struct conversion_rule {
  const char* name;
  const char* identifier_suffix;
  const char* kept;
};
constexpr conversion_rule conversion_rules[] = {
    {"port address", ":addressConverted", "a whole number from 0 to 65535"},
    {"value", ":valueConverted", "a whole number from 0 to 255"},
    {"duration", ":durationConverted", "a whole number of milliseconds from 0 to 2147483647"},
    {"delay", ":delayConverted", "a whole number of milliseconds from 0 to 2147483647"},
};

double converted(int position, const mxArray* input) {
  switch (position) {
    case IN_ADDRESS: return port_address(input);
    case IN_VALUE: return port_byte(input);
    default: return milliseconds(input);
  }
}

// `number` as a user would type it: whole numbers in full, others in the
// fewest digits that read back as the number, NaN and the infinities by the
// host's names.
std::string shown(double number) {
  if (std::isnan(number)) return "NaN";
  if (std::isinf(number)) return number > 0 ? "Inf" : "-Inf";
  char text[32];
  if (number == std::trunc(number) && std::fabs(number) < 1e17) {
    std::snprintf(text, sizeof text, "%.0f", number);
    return text;
  }
  for (int digits = 1;; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, number);
    if (digits == 17 || std::strtod(text, nullptr) == number) return text;
  }
}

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

// The warnings that say why a binding failed; the error that follows keeps
// the module's fixed message, which scripts match.
void warn_library_not_loaded(const char* module_name, const char* path) {
  const std::string reason = *path ? port_platform::failure_reason() : "IO_LIB is empty";
  host::warn((std::string(module_name) + ":libraryNotLoaded").c_str(),
             ("Could not load the port driver library \"" + std::string(path) + "\" named by IO_LIB: " + reason).c_str());
}

// The driver's own lines, when it exports PortioReason; empty otherwise.
std::string driver_reason(port_driver::reason_entry reason) {
  if (!reason) return {};
  char text[2048];
  const std::size_t length = reason(text, sizeof text);
  return std::string(text, std::min(length, sizeof text - 1));
}

void warn_driver_closed(const char* module_name, const std::string& reason) {
  host::warn((std::string(module_name) + ":driverClosed").c_str(),
             ("The port driver reports that it cannot reach the ports: " +
              (reason.empty() ? std::string("the driver gives no reason.") : reason))
                 .c_str());
}

// Releases the reference, then warns and raises the driver-closed error;
// the reason's copy is gone before the error, which may never return.
[[noreturn]] void fail_driver_closed(const port_binding& binding, const char* module_name) {
  {
    const std::string reason = driver_reason(binding.PortioReason);
    port_platform::release_library(binding.library);
    warn_driver_closed(module_name, reason);
  }
  host::raise_error(driver_closed);
}

void warn_entry_missing(const char* module_name, const char* path, const char* name) {
  host::warn((std::string(module_name) + ":entryPointMissing").c_str(),
             ("The port driver library \"" + std::string(path) + "\" named by IO_LIB does not export " + name + ".")
                 .c_str());
}

// The reference goes back before the warning, which a user may have turned
// into an error; the path buffer is freed before the error, so a failed call
// leaves nothing for the host to reclaim.
template <typename Entry>
Entry resolve(const port_binding& binding, const char* module_name, char* path, const char* name,
              const char* missing_message) {
  auto entry = reinterpret_cast<Entry>(port_platform::find_entry(binding.library, name));
  if (!entry) {
    port_platform::release_library(binding.library);
    warn_entry_missing(module_name, path, name);
    mxFree(path);
    host::raise_error(missing_message);
  }
  return entry;
}

// `tell_notices`: what an open driver has to tell is given as a warning, once
// per binding.
port_binding bind(const char* module_name, const char* load_failure_message, int references, bool tell_notices) {
  char* path = io_lib_path();
  // An empty path would load the host program itself, whose exports are not a
  // port driver.
  port_binding binding{*path ? port_platform::load_library(path) : nullptr, nullptr, nullptr, nullptr, nullptr};
  if (!binding.library) {
    warn_library_not_loaded(module_name, path);
    mxFree(path);
    host::raise_error(load_failure_message);
  }
  using namespace port_driver;
  binding.Out32 = resolve<out32_entry>(binding, module_name, path, out32_name, out32_missing);
  binding.Inp32 = resolve<inp32_entry>(binding, module_name, path, inp32_name, inp32_missing);
  binding.IsInpOutDriverOpen = resolve<is_open_entry>(binding, module_name, path, is_open_name, is_open_missing);
  binding.PortioReason = reinterpret_cast<reason_entry>(port_platform::find_entry(binding.library, reason_name));
  // Told before the driver opens anything: the module shows its reasons, so
  // the driver keeps them off standard error.
  if (binding.PortioReason) binding.PortioReason(nullptr, 0);
  if (binding.IsInpOutDriverOpen() == 0) {
    mxFree(path);
    fail_driver_closed(binding, module_name);
  }
  bool told = false;
  if (tell_notices) {
    if (const std::string notice = driver_reason(binding.PortioReason); !notice.empty()) {
      // Warned without the reference, which a warning made an error would
      // leave taken; then bound again, the notice told.
      port_platform::release_library(binding.library);
      mxFree(path);
      host::warn((std::string(module_name) + ":driverNotice").c_str(), notice.c_str());
      told = true;
    }
  }
  if (told) return bind(module_name, load_failure_message, references, false);
  // The library is loaded: further references cannot fail.
  for (int extra = 1; extra < references; ++extra) port_platform::load_library(path);
  mxFree(path);
  return binding;
}

}  // namespace

port_binding bind_port_library(const char* module_name, const char* load_failure_message, int references) {
  return bind(module_name, load_failure_message, references, true);
}

void confirm_written(const port_binding& binding, const char* module_name) {
  if (binding.IsInpOutDriverOpen() == 0) fail_driver_closed(binding, module_name);
}

void release_and_raise(const port_binding& binding, const char* message) {
  port_platform::release_library(binding.library);
  host::raise_error(message);
}

const char* first_refused_input(int count, const mxArray* inputs[]) {
  for (int i = 0; i < count; ++i) {
    const mxArray* input = inputs[i];
    if (!mxIsNumeric(input) || mxIsComplex(input) || mxIsSparse(input) || mxIsEmpty(input))
      return unreadable_input_messages[i];
    if (not_finite_messages[i] && !std::isfinite(mxGetScalar(input))) return not_finite_messages[i];
  }
  return nullptr;
}

void warn_about_conversions(const char* module_name, int count, const mxArray* inputs[]) {
  std::string identifier, message;
  const auto add = [&message](const std::string& sentence) { message += (message.empty() ? "" : " ") + sentence; };
  for (int i = 0; i < count; ++i) {
    const conversion_rule& rule = conversion_rules[i];
    const std::size_t elements = mxGetNumberOfElements(inputs[i]);
    const double number = mxGetScalar(inputs[i]);
    const double result = converted(i, inputs[i]);
    const bool several = elements > 1;
    const bool changed = !(result == number);
    if (several)
      add(std::string("The ") + rule.name + " has " + std::to_string(elements) + " elements: only the first is used.");
    if (changed)
      add(std::string("The ") + rule.name + " " + shown(number) + " becomes " + shown(result) + ": it must be " +
          rule.kept + ".");
    if (identifier.empty() && (several || changed))
      identifier = std::string(module_name) + (several ? ":notScalar" : rule.identifier_suffix);
  }
  if (!identifier.empty()) host::warn(identifier.c_str(), message.c_str());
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
