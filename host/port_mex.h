// What the three MEX port entries share beyond the port core: reading their
// inputs into the core's form. The host functions of host/port_host.h are
// implemented beside it, in host/port_host_mex.cpp.
#ifndef HOST_PORT_MEX_H
#define HOST_PORT_MEX_H

#include "mex.h"

#include "port/binding.h"

namespace port_mex {

// The first `count` inputs as the core reads them; `count` is at most 4.
struct port_arguments {
  port::port_argument input[4];
};
port_arguments read_arguments(int count, const mxArray* inputs[]);

}  // namespace port_mex

#endif
