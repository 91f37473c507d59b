/*
 * Takes one strobe call from its checks to its warnings. Refusals and the warnings on inputs come
 * before the binding, because either may leave the function and nothing is held yet. Of the two
 * references then taken, start_pulse uses up one whether or not the pulse starts; the call keeps
 * the other until the write is confirmed. Timing notes become warnings last, after that release.
 */
#include "port/strobe.h"

#include "host/port_host.h"

namespace port {
namespace {

constexpr char module_name[] = "lptStrobe";
constexpr refusal wrong_input_count{":inputCount", "Two or three or four input arguments required"};
constexpr refusal no_outputs{":outputCount", "No output argument allowed"};
constexpr refusal no_worker{":noWorker",
                            "Could not start the pulse: no memory or thread for it. Nothing was written."};
constexpr refusal writer_closed{":writerClosed",
                                "Could not start the pulse: the process is ending and its exit handler has ended "
                                "every pulse, so no worker is left to write this one's reset. Nothing was written."};

[[noreturn]] void refuse(const refusal& why) { raise_port_error(module_name, why.identifier_suffix, why.message); }

constexpr std::int32_t default_duration_ms = 10;
std::int32_t duration_of(int count, const port_argument* input) {
  return count > IN_DURATION ? milliseconds(input[IN_DURATION].first) : default_duration_ms;
}
// With three inputs the fourth is not touched, and the 0 makes start_pulse write the value in the
// calling thread.
std::int32_t delay_of(int count, const port_argument* input) {
  return count > IN_DELAY ? milliseconds(input[IN_DELAY].first) : 0;
}

// Converts the inputs without checking them, so it must run after first_refused_input has found
// nothing.
void warn_if_same_value_pending(int count, const port_argument* input) {
  char text[512];
  if (same_value_pending(port_address(input[IN_ADDRESS].first), port_byte(input[IN_VALUE].first),
                         duration_of(count, input), delay_of(count, input), text, sizeof text))
    port_host::warn(same_value_pending_id, text);
}

}  // namespace

started_pulse strobe(int outputs, int count, const port_argument inputs[]) {
  if (count < 2 || count > 4) refuse(wrong_input_count);
  if (outputs > 0) refuse(no_outputs);
  if (const refusal* problem = first_refused_input(count, inputs)) refuse(*problem);
  // Before anything is held, since a user may have made a warning an error.
  warn_about_conversions(module_name, count, inputs);
  warn_if_same_value_pending(count, inputs);

  // The second reference outlives the pulse, which takes the first.
  const port_binding binding = bind_port_library(module_name, load_failed_check_io_lib, 2);
  port_driver::write_result written = port_driver::write_done;
  started_pulse started{};
  switch (start_pulse(binding, port_address(inputs[IN_ADDRESS].first), port_byte(inputs[IN_VALUE].first),
                      duration_of(count, inputs), delay_of(count, inputs), written, started)) {
    case start_outcome::started:
      break;
    // start_pulse has already released the pulse's reference; here and in the next case only the
    // call's own is left.
    case start_outcome::no_worker:
      release_and_raise(binding, module_name, no_worker.identifier_suffix, no_worker.message);
    case start_outcome::closed:
      release_and_raise(binding, module_name, writer_closed.identifier_suffix, writer_closed.message);
  }
  // For a delayed value `written` is still write_done; a loss in the worker reaches the host
  // through the timing notes instead.
  confirm_written(binding, module_name, written);
  port_platform::release_library(binding.library);
  // What the workers noted since the call began, the session's first
  // worker's try for real-time priority among it; nothing is held now.
  warn_about_timing();
  return started;
}

void warn_about_timing() {
  // The notes are cleared as they are taken, so each is given once, and the writer's lock is free
  // again before the host is called.
  for (const timing_warning& warning : take_timing_warnings())
    port_host::warn(warning.identifier, warning.message.c_str());
}

}  // namespace port
