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
constexpr char io_lib_not_row[] = "IO_LIB must be one row of text: the path of the port driver library.";
constexpr char out32_missing[] = "GetProcAddress for Oup32 Failed.\n";
constexpr char inp32_missing[] = "GetProcAddress for Inp32 Failed.\n";
constexpr char is_open_missing[] = "GetProcAddress for IsOpen Failed.\n";
constexpr char driver_closed[] =
    "Parellel Port library is not loaded.(Try running as an administrator).\n";

constexpr char not_numeric[] = ":inputNotNumeric";
constexpr char not_finite[] = ":inputNotFinite";
constexpr refusal unreadable_inputs[] = {
    {not_numeric, "The port address must be a non-empty real numeric array."},
    {not_numeric, "The value must be a non-empty real numeric array."},
    {not_numeric, "The duration must be a non-empty real numeric array."},
    {not_numeric, "The delay must be a non-empty real numeric array."},
};

// No refusal for the value: a NaN byte keeps the documented conversion to 0.
constexpr refusal not_finite_inputs[] = {
    {not_finite, "The port address must be a finite number, not NaN or Inf."},
    {nullptr, nullptr},
    {not_finite, "The duration must be a finite number, not NaN or Inf."},
    {not_finite, "The delay must be a finite number, not NaN or Inf."},
};

// Kept to its low 16 bits, such an address would reach another port, port 0
// (a system register) among them.
constexpr refusal address_out_of_range{":addressOutOfRange", "The port address must be from 0 to 65535."};

// Identifier suffixes of the binding's errors; the reason that explains a
// failure (Octave's warning before the error) has the same one.
constexpr char io_lib_missing_id[] = ":ioLibMissing";
constexpr char io_lib_not_text_id[] = ":ioLibNotText";
constexpr char io_lib_not_row_id[] = ":ioLibNotOneRow";
constexpr char not_loaded_id[] = ":libraryNotLoaded";
constexpr char entry_missing_id[] = ":entryPointMissing";
constexpr char driver_closed_id[] = ":driverClosed";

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

double converted(int position, double number) {
  switch (position) {
    case IN_ADDRESS: return port_address(number);
    case IN_VALUE: return port_byte(number);
    default: return milliseconds(number);
  }
}

std::string module_identifier(const char* module_name, const char* suffix) { return std::string(module_name) + suffix; }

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

// Why a binding failed: the error to raise once nothing is held any more,
// and the reason for this case, on the stack: a host may end the call
// without running destructors.
struct bind_failure {
  const char* identifier_suffix;
  const char* message;
  char reason[2048];

  void set(const char* suffix, const char* text, const std::string& why = {}) {
    identifier_suffix = suffix;
    message = text;
    std::snprintf(reason, sizeof reason, "%s", why.c_str());
  }
};

// Why a library cannot be loaded.
std::string library_not_loaded(const std::string& path) {
  const std::string reason = path.empty() ? "IO_LIB is empty" : port_platform::failure_reason();
  return "Could not load the port driver library \"" + path + "\" named by IO_LIB: " + reason;
}

std::string driver_reason(const port_binding& binding) {
  char text[2048];
  driver_reason(binding, text, sizeof text);
  return text;
}

// The driver's lines as the error's reason gives them. The driver itself
// shortens a reason it has given before, while the device stays lost.
std::string closed_reason(const port_binding& binding) {
  const std::string reason = driver_reason(binding);
  return "The port driver reports that it cannot reach the ports: " +
         (reason.empty() ? std::string("the driver gives no reason.") : reason);
}

// An entry point, or null, with the library released and the failure set.
template <typename Entry>
Entry resolve(const port_binding& binding, const std::string& path, const char* name, const char* missing_message,
              bind_failure& failure) {
  auto entry = reinterpret_cast<Entry>(port_platform::find_entry(binding.library, name));
  if (!entry) {
    port_platform::release_library(binding.library);
    failure.set(entry_missing_id, missing_message,
                "The port driver library \"" + path + "\" named by IO_LIB does not export " + name + ".");
  }
  return entry;
}

// Binds as bind_port_library says, or gives back what it took and says why
// not. `tell_notices`: what an open driver has to tell is given as a warning,
// once per binding.
bool try_bind(const char* module_name, const char* load_failure_message, int references, bool tell_notices,
              port_binding& binding, bind_failure& failure) {
  const port_host::io_lib_setting io_lib = port_host::read_io_lib();
  switch (io_lib.status) {
    case port_host::io_lib_setting::missing: failure.set(io_lib_missing_id, io_lib_missing); return false;
    case port_host::io_lib_setting::not_text: failure.set(io_lib_not_text_id, io_lib_not_text); return false;
    case port_host::io_lib_setting::not_one_row: failure.set(io_lib_not_row_id, io_lib_not_row); return false;
    case port_host::io_lib_setting::path_given: break;
  }
  // A path is read up to its first NUL, as the system reads it. An empty path
  // would load the host program itself, whose exports are not a port driver.
  const std::string path = io_lib.path.c_str();
  binding = {path.empty() ? nullptr : port_platform::load_library(path.c_str()), nullptr, nullptr, nullptr,
             nullptr, nullptr};
  if (!binding.library) {
    failure.set(not_loaded_id, load_failure_message, library_not_loaded(path));
    return false;
  }
  using namespace port_driver;
  if (!(binding.Out32 = resolve<out32_entry>(binding, path, out32_name, out32_missing, failure))) return false;
  if (!(binding.Inp32 = resolve<inp32_entry>(binding, path, inp32_name, inp32_missing, failure))) return false;
  if (!(binding.IsInpOutDriverOpen = resolve<is_open_entry>(binding, path, is_open_name, is_open_missing, failure)))
    return false;
  binding.PortioReason = reinterpret_cast<reason_entry>(port_platform::find_entry(binding.library, reason_name));
  binding.PortioWrite = reinterpret_cast<write_entry>(port_platform::find_entry(binding.library, write_name));
  // Told before the driver opens anything: the module shows its reasons, so
  // the driver keeps them off standard error.
  if (binding.PortioReason) binding.PortioReason(nullptr, 0);
  if (binding.IsInpOutDriverOpen() == 0) {
    failure.set(driver_closed_id, driver_closed, closed_reason(binding));
    port_platform::release_library(binding.library);
    return false;
  }
  if (tell_notices) {
    if (const std::string notice = driver_reason(binding); !notice.empty()) {
      // Warned without the reference, which a warning made an error would
      // leave taken; then bound again, the notice told.
      port_platform::release_library(binding.library);
      port_host::warn(module_identifier(module_name, ":driverNotice").c_str(), notice.c_str());
      return try_bind(module_name, load_failure_message, references, false, binding, failure);
    }
  }
  // The library is loaded: further references cannot fail.
  for (int extra = 1; extra < references; ++extra) port_platform::load_library(path.c_str());
  return true;
}

// Ends the call with the failure's error, its reason given as the host gives
// reasons.
[[noreturn]] void raise_failure(const char* module_name, const bind_failure& failure) {
  raise_port_error(module_name, failure.identifier_suffix, failure.message,
                   failure.reason[0] ? failure.reason : nullptr);
}

}  // namespace

void raise_port_error(const char* module_name, const char* identifier_suffix, const char* message,
                      const char* reason) {
  // On the stack: a host may end the call without running destructors.
  char identifier[128];
  std::snprintf(identifier, sizeof identifier, "%s%s", module_name, identifier_suffix);
  port_host::raise_error(identifier, message, reason);
}

port_binding bind_port_library(const char* module_name, const char* load_failure_message, int references) {
  port_binding binding{};
  bind_failure failure{};
  if (!try_bind(module_name, load_failure_message, references, true, binding, failure))
    raise_failure(module_name, failure);
  return binding;
}

port_binding bind_then_refuse(const char* module_name, const char* load_failure_message, const refusal* problem,
                              int count, const port_argument inputs[]) {
  if (!problem) warn_about_conversions(module_name, count, inputs);
  const port_binding binding = bind_port_library(module_name, load_failure_message);
  if (problem) release_and_raise(binding, module_name, problem->identifier_suffix, problem->message);
  return binding;
}

void confirm_written(const port_binding& binding, const char* module_name, port_driver::write_result result) {
  if (result == port_driver::write_done || result == port_driver::write_not_served) return;
  bind_failure failure{};
  failure.set(driver_closed_id, driver_closed, closed_reason(binding));
  port_platform::release_library(binding.library);
  raise_failure(module_name, failure);
}

void release_and_raise(const port_binding& binding, const char* module_name, const char* identifier_suffix,
                       const char* message) {
  port_platform::release_library(binding.library);
  raise_port_error(module_name, identifier_suffix, message);
}

const refusal* first_refused_input(int count, const port_argument inputs[]) {
  for (int i = 0; i < count; ++i) {
    if (!inputs[i].real_numeric) return &unreadable_inputs[i];
    if (not_finite_inputs[i].message && !std::isfinite(inputs[i].first)) return &not_finite_inputs[i];
    if (i == IN_ADDRESS && !(inputs[i].first >= 0 && inputs[i].first < 65536)) return &address_out_of_range;
  }
  return nullptr;
}

void warn_about_conversions(const char* module_name, int count, const port_argument inputs[]) {
  std::string identifier, message;
  const auto add = [&message](const std::string& sentence) { message += (message.empty() ? "" : " ") + sentence; };
  for (int i = 0; i < count; ++i) {
    const conversion_rule& rule = conversion_rules[i];
    const std::size_t elements = inputs[i].elements;
    const double number = inputs[i].first;
    const double result = converted(i, number);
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
  if (!identifier.empty()) port_host::warn(identifier.c_str(), message.c_str());
}

std::uint16_t port_address(double number) { return low_bits<std::uint16_t, build_integer>(number); }

std::uint8_t port_byte(double number) { return low_bits<std::uint8_t, build_integer>(number); }

std::int32_t milliseconds(double ms) {
  if (!(ms > 0)) return 0;
  if (ms >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(ms);
}

}  // namespace port
