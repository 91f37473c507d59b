// The Python side of the port modules: lpt_strobe, lpt_hold, lpt_sense, the
// timing record and the exit handler over the port core, port/.
#ifndef PYTHON_PORT_BINDING_H
#define PYTHON_PORT_BINDING_H

#include <pybind11/pybind11.h>

void bind_ports(pybind11::module_& module);

#endif
