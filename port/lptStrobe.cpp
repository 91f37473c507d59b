// lptStrobe(address, value[, duration[, delay]]): puts a byte on a port and
// sets the port back to 0 after `duration` ms (default 10), optionally after
// `delay` ms (default 0), without making the host wait.
#include <cstdio>

#include "port/binding.h"
#include "port/pulse.h"

namespace {

constexpr char wrong_input_count[] = "Two or three or four input arguments required";
constexpr char no_outputs[] = "No output argument allowed";
constexpr char no_worker[] = "Could not start the pulse: no memory or thread for it. Nothing was written.";
constexpr char ended_early_id[] = "lptStrobe:pulseEndedEarly";

constexpr std::int32_t default_duration_ms = 10;

// Names a pulse that unloading ended early, since its trigger was cut. The
// user may have made the warning an error, which Octave then throws out of
// the warning call; nothing may leave an exit handler, which the host runs
// in its own teardown, so the text then goes to stderr.
void warn_ended_early(const port::ended_pulse& pulse) noexcept {
  char message[256];
  port::describe_ended_pulse(pulse, message, sizeof message);
  try {
    host::warn(ended_early_id, message);
  } catch (...) {
    std::fprintf(stderr, "warning: %s\n", message);
  }
}

// Runs before the host unloads the module: pulses end no later than the
// wait limit.
void end_pending_pulses() noexcept { port::end_pulses(warn_ended_early); }

}  // namespace

void mexFunction(int nlhs, mxArray* [], int nrhs, const mxArray* prhs[]) {
  using namespace port;
  // First, so that a library no pending pulse holds is loaded afresh.
  release_ended_pulses();
  if (nrhs < 2 || nrhs > 4) host::raise_error(wrong_input_count);
  if (nlhs > 0) host::raise_error(no_outputs);
  if (const char* problem = first_refused_input(nrhs, prhs)) host::raise_error(problem);
  warn_about_conversions("lptStrobe", nrhs, prhs);  // before anything is held
  // Every call: a host may drop the registration with the function object
  // while keeping the module's code (and so these statics) loaded.
  mexAtExit(end_pending_pulses);

  // The second reference outlives the pulse, which takes the first.
  const port_binding binding = bind_port_library("lptStrobe", load_failed_check_io_lib, 2);
  const std::int32_t duration_ms = nrhs > IN_DURATION ? milliseconds(prhs[IN_DURATION]) : default_duration_ms;
  const std::int32_t delay_ms = nrhs > IN_DELAY ? milliseconds(prhs[IN_DELAY]) : 0;
  const bool started =
      start_pulse(binding, port_address(prhs[IN_ADDRESS]), port_byte(prhs[IN_VALUE]), duration_ms, delay_ms);
  if (!started) release_and_raise(binding, no_worker);
  confirm_written(binding, "lptStrobe");
  port_platform::release_library(binding.library);
}
