// lptStrobe(address, value[, duration[, delay]]): puts a byte on a port and
// sets the port back to 0 after `duration` ms (default 10), optionally after
// `delay` ms (default 0), without making the host wait.
#include "host/port_mex.h"
#include "port/pulse.h"

namespace {

constexpr char module_name[] = "lptStrobe";
constexpr char ended_early_id[] = "lptStrobe:pulseEndedEarly";

constexpr std::int32_t default_duration_ms = 10;

// Names a pulse that unloading ended early, since its trigger was cut.
void warn_ended_early(const port::ended_pulse& pulse) noexcept {
  char message[256];
  port::describe_ended_pulse(pulse, message, sizeof message);
  port_host::warn_outside_call(ended_early_id, message);
}

// Runs before the host unloads the module: pulses end no later than the
// wait limit.
void end_pending_pulses() noexcept { port::end_pulses(warn_ended_early); }

[[noreturn]] void refuse(const port::refusal& why) {
  port::raise_port_error(module_name, why.identifier_suffix, why.message);
}

}  // namespace

void mexFunction(int nlhs, mxArray* [], int nrhs, const mxArray* prhs[]) {
  using namespace port;
  // First, so that a library no pending pulse holds is loaded afresh.
  release_ended_pulses();
  if (nrhs < 2 || nrhs > 4) refuse({":inputCount", "Two or three or four input arguments required"});
  if (nlhs > 0) refuse({":outputCount", "No output argument allowed"});
  const port_mex::port_arguments arguments = port_mex::read_arguments(nrhs, prhs);
  const port_argument* input = arguments.input;
  if (const refusal* problem = first_refused_input(nrhs, input)) refuse(*problem);
  warn_about_conversions(module_name, nrhs, input);  // before anything is held
  // Every call: a host may drop the registration with the function object
  // while keeping the module's code (and so these statics) loaded.
  mexAtExit(end_pending_pulses);

  // The second reference outlives the pulse, which takes the first.
  const port_binding binding = bind_port_library(module_name, load_failed_check_io_lib, 2);
  const std::int32_t duration_ms = nrhs > IN_DURATION ? milliseconds(input[IN_DURATION].first) : default_duration_ms;
  const std::int32_t delay_ms = nrhs > IN_DELAY ? milliseconds(input[IN_DELAY].first) : 0;
  port_driver::write_result written = port_driver::write_done;
  if (!start_pulse(binding, port_address(input[IN_ADDRESS].first), port_byte(input[IN_VALUE].first), duration_ms,
                   delay_ms, written))
    release_and_raise(binding, module_name, ":noWorker",
                      "Could not start the pulse: no memory or thread for it. Nothing was written.");
  confirm_written(binding, module_name, written);
  port_platform::release_library(binding.library);
}
