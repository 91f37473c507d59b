// lptHold(address, value): writes a byte to a port and leaves it there.
#include "port/binding.h"

namespace {

constexpr char wrong_input_count[] = "Two input arguments required";
constexpr char no_outputs[] = "No output argument allowed";

// The first error the arguments give; null when the call can go ahead.
const char* argument_problem(int nlhs, int nrhs, const mxArray* prhs[]) {
  if (nrhs != 2) return wrong_input_count;
  if (nlhs > 0) return no_outputs;
  return port::first_refused_input(nrhs, prhs);
}

}  // namespace

void mexFunction(int nlhs, mxArray* [], int nrhs, const mxArray* prhs[]) {
  using namespace port;
  // The arguments are judged before the binding, so that a conversion warning
  // made an error ends a call that holds nothing; their error is raised after
  // it, in the documented order.
  const char* problem = argument_problem(nlhs, nrhs, prhs);
  if (!problem) warn_about_conversions("lptHold", nrhs, prhs);
  const port_binding binding = bind_port_library("lptHold", load_failed);
  if (problem) release_and_raise(binding, problem);

  binding.Out32(port_address(prhs[IN_ADDRESS]), port_byte(prhs[IN_VALUE]));
  confirm_written(binding, "lptHold");
  port_platform::release_library(binding.library);
}
