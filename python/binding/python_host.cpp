/*
 * Carries errors and warnings from the cores to Python. A raised failure unwinds to the registered
 * translator, which sets the Python exception. A warning goes to the innermost collector alive on
 * the calling thread, and given() turns what was collected into a Python list.
 */
#include "python/binding/python_host.h"

namespace python_host {
namespace {
thread_local warning_collector* collecting = nullptr;
}

void raise(const char* identifier, const char* message) { throw failure(identifier, message); }

// Collectors form a stack linked through outer_, so they must be destroyed in reverse order, on
// the thread that made them.
warning_collector::warning_collector() : outer_(collecting) { collecting = this; }
warning_collector::~warning_collector() { collecting = outer_; }

bool warning_collector::active() { return collecting != nullptr; }

void warning_collector::add(const char* identifier, const char* message) { given_.emplace_back(identifier, message); }

pybind11::list warning_collector::given() const {
  pybind11::list list;
  for (const auto& [identifier, text] : given_) list.append(pybind11::make_tuple(identifier, text));
  return list;
}

// A warning outside any collected call has no caller to reach: it is dropped.
void warn(const char* identifier, const char* message) {
  if (collecting) collecting->add(identifier, message);
}

void translate_failures() {
  pybind11::register_exception_translator([](std::exception_ptr thrown) {
    try {
      // Anything but a failure passes out of this handler to pybind11's other translators.
      if (thrown) std::rethrow_exception(thrown);
    } catch (const failure& f) {
      pybind11::object type = pybind11::module_::import("mixlpt._messages").attr("error_class")(f.identifier);
      pybind11::object error = type(f.message, f.identifier);
      PyErr_SetObject(type.ptr(), error.ptr());
    }
  });
}

}  // namespace python_host
