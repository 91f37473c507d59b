// mixlpt._core: the compiled part of the Python package, the Python entries
// over the C++ cores. The friendly API is Python (python/src/mixlpt).
#include <pybind11/pybind11.h>

#include "host/stream_host.h"
#include "python/binding/check_binding.h"
#include "python/binding/mixdraw_binding.h"
#include "python/binding/port_binding.h"
#include "python/binding/python_host.h"

// The cores' warnings reach Python through the call that collects them.
namespace stream_host {
void warn(const char* identifier, const char* text) { python_host::warn(identifier, text); }
}  // namespace stream_host

PYBIND11_MODULE(_core, module) {
  module.doc() = "mixlpt's compiled entries (private: use the mixlpt package)";
  python_host::translate_failures();
  bind_mixdraw(module);
  bind_ports(module);
  bind_check(module);
}
