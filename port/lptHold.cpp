// lptHold(address, value): writes a byte to a port and leaves it there.
#include "host/port_mex.h"

namespace {

constexpr char module_name[] = "lptHold";
constexpr port::refusal wrong_input_count{":inputCount", "Two input arguments required"};
constexpr port::refusal no_outputs{":outputCount", "No output argument allowed"};

// The first error the arguments give; null when the call can go ahead.
const port::refusal* argument_problem(int nlhs, int nrhs, const port_mex::port_arguments& arguments) {
  if (nrhs != 2) return &wrong_input_count;
  if (nlhs > 0) return &no_outputs;
  return port::first_refused_input(nrhs, arguments.input);
}

}  // namespace

void mexFunction(int nlhs, mxArray* [], int nrhs, const mxArray* prhs[]) {
  using namespace port;
  const port_mex::port_arguments arguments = port_mex::read_arguments(nrhs, prhs);
  // The arguments are judged before the binding, so that a conversion warning
  // made an error ends a call that holds nothing; their error is raised after
  // it, in the documented order.
  const refusal* problem = argument_problem(nlhs, nrhs, arguments);
  if (!problem) warn_about_conversions(module_name, nrhs, arguments.input);
  const port_binding binding = bind_port_library(module_name, load_failed);
  if (problem) release_and_raise(binding, module_name, problem->identifier_suffix, problem->message);

  const port_argument* input = arguments.input;
  confirm_written(binding, module_name,
                  write_port(binding, port_address(input[IN_ADDRESS].first), port_byte(input[IN_VALUE].first)));
  port_platform::release_library(binding.library);
}
