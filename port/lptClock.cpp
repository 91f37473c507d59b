// t = lptClock(): the pulse writer's clock in seconds, so that a script can
// line its stimuli up with the times of lptStrobe's timing record.
#include "host/mex_support.h"
#include "port/platform.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* []) {
  if (nrhs != 0) host::raise_error("lptClock:inputCount", "No input argument allowed");
  if (nlhs > 1) host::raise_error("lptClock:outputCount", "Only one output argument");
  plhs[0] = mxCreateDoubleScalar(port_platform::clock_seconds(port_platform::pulse_clock::now()));
}
