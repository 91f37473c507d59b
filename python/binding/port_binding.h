// The Python side of the port modules: lpt_strobe, lpt_hold, lpt_sense, the
// timing record and the exit handler over the port core, port/.
#ifndef PYTHON_PORT_BINDING_H
#define PYTHON_PORT_BINDING_H

#include <pybind11/pybind11.h>

#include <string>

void bind_ports(pybind11::module_& module);

// The driver library that the port core reads as IO_LIB until the next call
// names another; calls run with the GIL held.
void use_io_lib(const std::string& path);

#endif
