#include "port/strobe.h"

namespace port {
namespace {

constexpr char module_name[] = "lptStrobe";
constexpr refusal wrong_input_count{":inputCount", "Two or three or four input arguments required"};
constexpr refusal no_outputs{":outputCount", "No output argument allowed"};
constexpr refusal no_worker{":noWorker",
                            "Could not start the pulse: no memory or thread for it. Nothing was written."};

[[noreturn]] void refuse(const refusal& why) { raise_port_error(module_name, why.identifier_suffix, why.message); }

}  // namespace

started_pulse strobe(int outputs, int count, const port_argument inputs[]) {
  if (count < 2 || count > 4) refuse(wrong_input_count);
  if (outputs > 0) refuse(no_outputs);
  if (const refusal* problem = first_refused_input(count, inputs)) refuse(*problem);
  warn_about_conversions(module_name, count, inputs);  // before anything is held

  // The second reference outlives the pulse, which takes the first.
  const port_binding binding = bind_port_library(module_name, load_failed_check_io_lib, 2);
  constexpr std::int32_t default_duration_ms = 10;
  const std::int32_t duration_ms = count > IN_DURATION ? milliseconds(inputs[IN_DURATION].first) : default_duration_ms;
  const std::int32_t delay_ms = count > IN_DELAY ? milliseconds(inputs[IN_DELAY].first) : 0;
  port_driver::write_result written = port_driver::write_done;
  started_pulse started{};
  if (!start_pulse(binding, port_address(inputs[IN_ADDRESS].first), port_byte(inputs[IN_VALUE].first), duration_ms,
                   delay_ms, written, started))
    release_and_raise(binding, module_name, no_worker.identifier_suffix, no_worker.message);
  confirm_written(binding, module_name, written);
  port_platform::release_library(binding.library);
  return started;
}

}  // namespace port
