// The Python side of mixdraw: _core.Stream (the module's own stream, and
// streams apart from it) over the stream core, sampler/stream.h, and its
// draw over the entry's shared checks and request.
#ifndef PYTHON_MIXDRAW_BINDING_H
#define PYTHON_MIXDRAW_BINDING_H

#include <pybind11/pybind11.h>

void bind_mixdraw(pybind11::module_& module);

#endif
