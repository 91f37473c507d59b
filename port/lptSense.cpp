// value = lptSense(address): reads one byte from a port.
#include "host/port_mex.h"

namespace {

constexpr char module_name[] = "lptSense";
constexpr port::refusal wrong_input_count{":inputCount", "Out input argument required"};
constexpr port::refusal too_many_outputs{":outputCount", "Only one output argument"};

// The 32-bit build reports a failed load without the hint.
constexpr const char* load_failure_message = sizeof(void*) == 8 ? port::load_failed_check_io_lib : port::load_failed;

// The first error the arguments give; null when the call can go ahead.
const port::refusal* argument_problem(int nlhs, int nrhs, const port_mex::port_arguments& arguments) {
  if (nrhs != 1) return &wrong_input_count;
  if (nlhs > 1) return &too_many_outputs;
  return port::first_refused_input(nrhs, arguments.input);
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  using namespace port;
  const port_mex::port_arguments arguments = port_mex::read_arguments(nrhs, prhs);
  // As in lptHold: judged before the binding, so that a conversion warning
  // made an error ends a call that holds nothing, raised after it.
  const refusal* problem = argument_problem(nlhs, nrhs, arguments);
  if (!problem) warn_about_conversions(module_name, nrhs, arguments.input);
  const port_binding binding = bind_port_library(module_name, load_failure_message);
  if (problem) release_and_raise(binding, module_name, problem->identifier_suffix, problem->message);

  const std::uint8_t byte = static_cast<std::uint8_t>(binding.Inp32(port_address(arguments.input[IN_ADDRESS].first)));
  port_platform::release_library(binding.library);
  // The first slot exists even when no output was asked for.
  plhs[0] = mxCreateDoubleMatrix(1, 1, mxREAL);
  *mxGetPr(plhs[0]) = byte;
}
