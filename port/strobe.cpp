#include "port/strobe.h"

namespace port {

started_pulse strobe(const port_binding& binding, const char* module_name, int count, const port_argument* input) {
  constexpr std::int32_t default_duration_ms = 10;
  const std::int32_t duration_ms = count > IN_DURATION ? milliseconds(input[IN_DURATION].first) : default_duration_ms;
  const std::int32_t delay_ms = count > IN_DELAY ? milliseconds(input[IN_DELAY].first) : 0;
  port_driver::write_result written = port_driver::write_done;
  started_pulse started{};
  if (!start_pulse(binding, port_address(input[IN_ADDRESS].first), port_byte(input[IN_VALUE].first), duration_ms,
                   delay_ms, written, started))
    release_and_raise(binding, module_name, ":noWorker",
                      "Could not start the pulse: no memory or thread for it. Nothing was written.");
  confirm_written(binding, module_name, written);
  port_platform::release_library(binding.library);
  return started;
}

}  // namespace port
