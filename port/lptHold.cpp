// lptHold(address, value): writes a byte to a port and leaves it there.
#include "host/port_mex.h"
#include "port/hold.h"

void mexFunction(int nlhs, mxArray* [], int nrhs, const mxArray* prhs[]) {
  port::hold(nlhs, nrhs, port_mex::read_arguments(nrhs, prhs).input);
}
