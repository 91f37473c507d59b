// The Python entries of the port modules (mixlpt.lpt_strobe, lpt_hold,
// lpt_sense, the timing report and the exit handler) over the host-free port
// core, port/, and the Python side of its host interface, host/port_host.h.
// The Python layer (mixlpt/_port.py) resolves the driver library's path and
// describes each input; the core makes every check, conversion and write as
// for Octave.
#include "python/binding/port_binding.h"

#include <pybind11/stl.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host/port_host.h"
#include "port/binding.h"
#include "port/pulse.h"
#include "port/strobe.h"
#include "python/binding/python_host.h"
#include "python/binding/without_gil.h"

namespace py = pybind11;

namespace {

// The driver library for the call that is running: set from the Python
// layer's choice (argument, setting, IO_LIB in the environment, or the
// package's own) before the core reads it. Calls run with the GIL held.
std::string io_lib_path;

}  // namespace

namespace port_host {

io_lib_setting read_io_lib() { return {io_lib_setting::path_given, io_lib_path}; }

void warn(const char* identifier, const char* message) { python_host::warn(identifier, message); }

// At exit: collected by the exit handler where one runs; standard error
// otherwise.
void warn_outside_call(const char* identifier, const char* message) noexcept {
  try {
    if (python_host::warning_collector::active()) return python_host::warn(identifier, message);
  } catch (...) {
  }
  std::fprintf(stderr, "warning: %s\n", message);
}

void raise_error(const char* identifier, const char* message) { python_host::raise(identifier, message); }

}  // namespace port_host

namespace {

// Each input as the Python layer describes it: (non-empty real numeric,
// elements, first element).
std::vector<port::port_argument> read_arguments(const std::vector<py::tuple>& described) {
  std::vector<port::port_argument> inputs;
  for (const py::tuple& t : described)
    inputs.push_back({t[0].cast<bool>(), t[1].cast<std::size_t>(), t[2].cast<double>()});
  return inputs;
}

// Refuses unusable inputs, warns about converted ones (and gives the
// module's `other_warnings`), then binds the library named by `io_lib`.
port::port_binding bind(const char* module_name, const char* load_failure_message, const std::string& io_lib,
                        const std::vector<port::port_argument>& inputs, int references = 1,
                        void (*other_warnings)(int count, const port::port_argument* inputs) = nullptr) {
  const int count = static_cast<int>(inputs.size());
  if (const port::refusal* problem = port::first_refused_input(count, inputs.data()))
    port::raise_port_error(module_name, problem->identifier_suffix, problem->message);
  port::warn_about_conversions(module_name, count, inputs.data());
  if (other_warnings) other_warnings(count, inputs.data());
  io_lib_path = io_lib;
  return port::bind_port_library(module_name, load_failure_message, references);
}

// Runs a port call, collecting its warnings; returns (result, warnings,
// error), the error as (identifier, text) or None, for the Python layer to
// raise. Raised here, it would be turned into Python's exception by running
// Python code in a translator, where CPython, ending a daemon thread at
// exit, would unwind that thread through a handler that cannot let it pass.
template <typename Call>
py::tuple collected(Call call) {
  python_host::warning_collector warnings;
  try {
    py::object result = call();
    return py::make_tuple(result, warnings.given(), py::none());
  } catch (python_host::failure& f) {
    return py::make_tuple(py::none(), warnings.given(), py::make_tuple(f.identifier, f.message));
  }
}

py::tuple lpt_strobe(const std::string& io_lib, const std::vector<py::tuple>& described) {
  return collected([&] {
    using namespace port;
    constexpr char module_name[] = "lptStrobe";
    release_ended_pulses();
    for (const timing_warning& warning : take_timing_warnings())
      port_host::warn(warning.identifier, warning.message.c_str());
    const std::vector<port_argument> input = read_arguments(described);
    const port_binding binding =
        bind(module_name, load_failed_check_io_lib, io_lib, input, 2, warn_if_same_value_pending);
    strobe(binding, module_name, static_cast<int>(input.size()), input.data());
    return py::object(py::none());
  });
}

py::tuple lpt_hold(const std::string& io_lib, const std::vector<py::tuple>& described) {
  return collected([&] {
    using namespace port;
    const std::vector<port_argument> input = read_arguments(described);
    const port_binding binding = bind("lptHold", load_failed, io_lib, input);
    confirm_written(binding, "lptHold",
                    write_port(binding, port_address(input[IN_ADDRESS].first), port_byte(input[IN_VALUE].first)));
    port_platform::release_library(binding.library);
    return py::object(py::none());
  });
}

py::tuple lpt_sense(const std::string& io_lib, const std::vector<py::tuple>& described) {
  return collected([&] {
    using namespace port;
    const std::vector<port_argument> input = read_arguments(described);
    const port_binding binding = bind("lptSense", load_failed_check_io_lib, io_lib, input);
    const int byte = static_cast<std::uint8_t>(binding.Inp32(port_address(input[IN_ADDRESS].first)));
    port_platform::release_library(binding.library);
    return py::object(py::int_(byte));
  });
}

py::dict counts_dict(const port::timing_counts& c) {
  py::dict counts;
  counts["pulses"] = c.pulses;
  counts["delayed_values"] = c.delayed_values;
  counts["values_lost"] = c.values_lost;
  counts["resets_written"] = c.resets_written;
  counts["resets_suppressed"] = c.resets_suppressed;
  counts["resets_lost"] = c.resets_lost;
  counts["realtime_pulses"] = c.realtime_pulses;
  return counts;
}

// The record as Octave's lptStrobe('timing') gives it, in Python's names.
py::dict timing_record() {
  const port::timing_summary s = port::timing_report();
  py::dict record;
  record["counts"] = counts_dict(s.counts);
  record["session"] = counts_dict(s.session);
  record["value_lateness_ms"] = s.value_lateness_ms;
  record["reset_lateness_ms"] = s.reset_lateness_ms;
  record["threshold_ms"] = s.threshold_ms;
  py::list late;
  for (const auto& w : s.late) late.append(py::make_tuple(w.pulse, w.address, w.value, w.reset, w.late_ms));
  record["late"] = late;
  record["since_s"] = s.since_s;
  return record;
}

// Ends the pulses before the process goes (atexit, or multiprocessing's
// finalizers in a child that leaves through os._exit): bounded by the pulse
// writer's wait limit; pulses ended early are reported as warnings. The
// writer stays closed: a pulse started later (by an exit handler that runs
// after this one, or a daemon thread) is refused, as no worker would be left
// to end it. The GIL is released so that the threads still pulsing can
// finish their calls meanwhile.
py::list end_pulses() {
  python_host::warning_collector warnings;
  python_binding::without_gil([] {
    port::end_pulses(
        [](const port::ended_pulse& pulse) noexcept {
          char message[256];
          port::describe_ended_pulse(pulse, message, sizeof message);
          port_host::warn_outside_call("lptStrobe:pulseEndedEarly", message);
        },
        port::after_end::stay_closed);
  });
  return warnings.given();
}

}  // namespace

void bind_ports(py::module_& module) {
  module.def("lpt_strobe", &lpt_strobe);
  module.def("lpt_hold", &lpt_hold);
  module.def("lpt_sense", &lpt_sense);
  module.def("timing_record", &timing_record);
  module.def("clear_timing_record", [] { port::clear_timing_record(); });
  module.def("set_late_threshold", [](double ms) {
    port::set_late_threshold(std::chrono::nanoseconds(static_cast<std::int64_t>(ms * 1e6)));
  });
  module.def("end_pulses", &end_pulses);
}
