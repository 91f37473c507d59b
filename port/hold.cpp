/*
 * Carries out one port write from end to end: it picks the first fault in the call, binds the
 * driver, writes and confirms the byte, then releases the library.
 */
#include "port/hold.h"

namespace port {
namespace {

constexpr char module_name[] = "lptHold";
constexpr refusal wrong_input_count{":inputCount", "Two input arguments required"};
constexpr refusal no_outputs{":outputCount", "No output argument allowed"};

}  // namespace

void hold(int outputs, int count, const port_argument inputs[]) {
  // The input count is tested first, so the inputs are examined only when there are exactly two.
  const refusal* problem = count != 2    ? &wrong_input_count
                           : outputs > 0 ? &no_outputs
                                         : first_refused_input(count, inputs);
  const port_binding binding = bind_then_refuse(module_name, load_failed, problem, count, inputs);
  confirm_written(binding, module_name,
                  write_port(binding, port_address(inputs[IN_ADDRESS].first), port_byte(inputs[IN_VALUE].first)));
  port_platform::release_library(binding.library);
}

}  // namespace port
