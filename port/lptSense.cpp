// value = lptSense(address): reads one byte from a port.
#include "port/binding.h"

namespace {

constexpr char wrong_input_count[] = "Out input argument required";
constexpr char too_many_outputs[] = "Only one output argument";

// The 32-bit build reports a failed load without the hint.
constexpr const char* load_failure_message = sizeof(void*) == 8 ? port::load_failed_check_io_lib : port::load_failed;

// The first error the arguments give; null when the call can go ahead.
const char* argument_problem(int nlhs, int nrhs, const mxArray* prhs[]) {
  if (nrhs != 1) return wrong_input_count;
  if (nlhs > 1) return too_many_outputs;
  return port::first_refused_input(nrhs, prhs);
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  using namespace port;
  // As in lptHold: judged before the binding, so that a conversion warning
  // made an error ends a call that holds nothing, raised after it.
  const char* problem = argument_problem(nlhs, nrhs, prhs);
  if (!problem) warn_about_conversions("lptSense", nrhs, prhs);
  const port_binding binding = bind_port_library("lptSense", load_failure_message);
  if (problem) release_and_raise(binding, problem);

  const std::uint8_t byte = static_cast<std::uint8_t>(binding.Inp32(port_address(prhs[IN_ADDRESS])));
  port_platform::release_library(binding.library);
  // The first slot exists even when no output was asked for.
  plhs[0] = mxCreateDoubleMatrix(1, 1, mxREAL);
  *mxGetPr(plhs[0]) = byte;
}
