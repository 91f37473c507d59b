/*
 * Reads one byte from a port. Any problem with the call is picked out first but handed to
 * bind_then_refuse, so it is raised only after the binding; the library reference is given back
 * after the read.
 */
#include "port/sense.h"

namespace port {
namespace {

constexpr char module_name[] = "lptSense";
constexpr refusal wrong_input_count{":inputCount", "Out input argument required"};
constexpr refusal too_many_outputs{":outputCount", "Only one output argument"};

// The 32-bit build reports a failed load without the hint.
constexpr const char* load_failure_message = sizeof(void*) == 8 ? load_failed_check_io_lib : load_failed;

}  // namespace

std::uint8_t sense(int outputs, int count, const port_argument inputs[]) {
  // The count is tested first, so first_refused_input runs only with exactly one input.
  const refusal* problem = count != 1    ? &wrong_input_count
                           : outputs > 1 ? &too_many_outputs
                                         : first_refused_input(count, inputs);
  const port_binding binding = bind_then_refuse(module_name, load_failure_message, problem, count, inputs);
  const auto byte = static_cast<std::uint8_t>(binding.Inp32(port_address(inputs[IN_ADDRESS].first)));
  port_platform::release_library(binding.library);
  return byte;
}

}  // namespace port
