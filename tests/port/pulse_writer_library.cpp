// The pulse writer built into a shared library of its own, with no exit
// handler: a test loads it, starts pulses and unloads it, as a host that
// skips the exit handler would, so that only the writer's fallback path ends
// the pulses.
#include "port/pulse.h"

#ifdef _WIN32
#define PULSE_WRITER_EXPORT extern "C" __declspec(dllexport)
#else
#define PULSE_WRITER_EXPORT extern "C" __attribute__((visibility("default")))
#endif

PULSE_WRITER_EXPORT bool start_test_pulse(const char* driver, std::uint16_t address, std::uint8_t value,
                                          std::int32_t duration_ms, std::int32_t delay_ms) {
  port::port_binding binding{};
  binding.library = port_platform::load_library(driver);
  if (!binding.library) return false;
  binding.Out32 = reinterpret_cast<port_driver::out32_entry>(port_platform::find_entry(binding.library, port_driver::out32_name));
  binding.IsInpOutDriverOpen =
      reinterpret_cast<port_driver::is_open_entry>(port_platform::find_entry(binding.library, port_driver::is_open_name));
  if (!binding.Out32 || !binding.IsInpOutDriverOpen) {
    port_platform::release_library(binding.library);
    return false;
  }
  port_driver::write_result written;
  port::started_pulse started;
  return port::start_pulse(binding, address, value, duration_ms, delay_ms, written, started);
}
