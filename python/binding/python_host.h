// The Python host of the C++ cores. An error ends the core's call as a
// python_host::failure, which the module raises as the exception class that
// mixlpt/_messages.py maps its identifier to; warnings given during a call
// are collected on the calling thread (which may have released the GIL) and
// given as Python warnings when the call returns.
#ifndef PYTHON_HOST_H
#define PYTHON_HOST_H

#include <pybind11/pybind11.h>

#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace python_host {

struct failure : std::exception {
  std::string identifier;
  std::string message;
  failure(std::string id, std::string text) : identifier(std::move(id)), message(std::move(text)) {}
  const char* what() const noexcept override { return message.c_str(); }
};

[[noreturn]] void raise(const char* identifier, const char* message);

// Collects the warnings given on this thread while it lives; collectors nest.
class warning_collector {
 public:
  warning_collector();
  ~warning_collector();
  warning_collector(const warning_collector&) = delete;
  warning_collector& operator=(const warning_collector&) = delete;

  void add(const char* identifier, const char* message);
  // Whether a collector is alive on this thread.
  static bool active();
  // [(identifier, text), ...] in the order given.
  pybind11::list given() const;

 private:
  std::vector<std::pair<std::string, std::string>> given_;
  warning_collector* outer_;
};

void warn(const char* identifier, const char* message);

// Raises each failure as the mapped exception class, once for the module.
void translate_failures();

}  // namespace python_host

#endif
