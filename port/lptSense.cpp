// value = lptSense(address): reads one byte from a port.
#include "host/port_mex.h"
#include "port/sense.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  const std::uint8_t byte = port::sense(nlhs, nrhs, port_mex::read_arguments(nrhs, prhs).input);
  // The first slot exists even when no output was asked for.
  plhs[0] = mxCreateDoubleScalar(byte);
}
