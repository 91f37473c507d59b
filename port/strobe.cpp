#include "port/strobe.h"

#include "host/port_host.h"

namespace port {

namespace {
constexpr std::int32_t default_duration_ms = 10;
std::int32_t duration_of(int count, const port_argument* input) {
  return count > IN_DURATION ? milliseconds(input[IN_DURATION].first) : default_duration_ms;
}
std::int32_t delay_of(int count, const port_argument* input) {
  return count > IN_DELAY ? milliseconds(input[IN_DELAY].first) : 0;
}
}  // namespace

void warn_if_same_value_pending(int count, const port_argument* input) {
  char text[512];
  if (same_value_pending(port_address(input[IN_ADDRESS].first), port_byte(input[IN_VALUE].first),
                         duration_of(count, input), delay_of(count, input), text, sizeof text))
    port_host::warn(same_value_pending_id, text);
}

started_pulse strobe(const port_binding& binding, const char* module_name, int count, const port_argument* input) {
  port_driver::write_result written = port_driver::write_done;
  started_pulse started{};
  switch (start_pulse(binding, port_address(input[IN_ADDRESS].first), port_byte(input[IN_VALUE].first),
                      duration_of(count, input), delay_of(count, input), written, started)) {
    case start_outcome::started:
      break;
    case start_outcome::no_worker:
      release_and_raise(binding, module_name, ":noWorker",
                        "Could not start the pulse: no memory or thread for it. Nothing was written.");
    case start_outcome::closed:
      release_and_raise(binding, module_name, ":writerClosed",
                        "Could not start the pulse: the process is ending and its exit handler has ended every "
                        "pulse, so no worker is left to write this one's reset. Nothing was written.");
  }
  confirm_written(binding, module_name, written);
  port_platform::release_library(binding.library);
  // What the workers noted since the call began, the session's first
  // worker's try for real-time priority among it; nothing is held now.
  for (const timing_warning& warning : take_timing_warnings())
    port_host::warn(warning.identifier, warning.message.c_str());
  return started;
}

}  // namespace port
