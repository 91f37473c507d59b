// lptHold(address, value): writes a byte to a port and leaves it there.
#include "port/binding.h"

namespace {

constexpr char wrong_input_count[] = "Two input arguments required";
constexpr char no_outputs[] = "No output argument allowed";

}  // namespace

void mexFunction(int nlhs, mxArray* [], int nrhs, const mxArray* prhs[]) {
  using namespace port;
  const port_binding binding = bind_port_library("lptHold", load_failed);
  if (nrhs != 2) release_and_raise(binding, wrong_input_count);
  if (nlhs > 0) release_and_raise(binding, no_outputs);
  if (const char* problem = first_refused_input(nrhs, prhs)) release_and_raise(binding, problem);

  binding.Out32(port_address(prhs[IN_ADDRESS]), port_byte(prhs[IN_VALUE]));
  confirm_written(binding, "lptHold");
  port_platform::release_library(binding.library);
}
