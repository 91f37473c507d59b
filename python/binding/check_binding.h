// The Python side of lptCheck: mixlpt.check over the check core, port/check.h.
#ifndef PYTHON_CHECK_BINDING_H
#define PYTHON_CHECK_BINDING_H

#include <pybind11/pybind11.h>

void bind_check(pybind11::module_& module);

#endif
