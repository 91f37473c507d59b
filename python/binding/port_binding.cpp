// The Python entries of the port modules (mixlpt.lpt_strobe, lpt_hold,
// lpt_sense, the clock, the timing report and the exit handler) over the
// host-free port core, port/, and the Python side of its host interface,
// host/port_host.h. The Python layer (mixlpt/_port.py) resolves the driver
// library's path and describes each input; the core makes every check,
// conversion and write as for Octave, in the same order.
#include "python/binding/port_binding.h"

#include <pybind11/stl.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "host/port_host.h"
#include "port/binding.h"
#include "port/hold.h"
#include "port/pulse.h"
#include "port/sense.h"
#include "port/strobe.h"
#include "python/binding/python_host.h"
#include "python/binding/without_gil.h"

namespace py = pybind11;

namespace {

// The driver library for the call that is running: set from the Python
// layer's choice (argument, setting, IO_LIB in the environment, or the
// package's own) before the core reads it; empty when that choice is no
// path at all. Calls run with the GIL held.
std::optional<std::string> io_lib_path;

}  // namespace

namespace port_host {

io_lib_setting read_io_lib() {
  if (!io_lib_path) return {io_lib_setting::not_text, {}};
  return {io_lib_setting::path_given, *io_lib_path};
}

// Given at once, with the GIL held as in every port call: a filter that makes
// it an error ends the call here, before anything is written, as in Octave.
void warn(const char* identifier, const char* message) {
  py::module_::import("mixlpt._messages").attr("give_warnings")(py::make_tuple(py::make_tuple(identifier, message)));
}

// At exit: collected by the exit handler where one runs; standard error
// otherwise.
void warn_outside_call(const char* identifier, const char* message) noexcept {
  try {
    if (python_host::warning_collector::active()) return python_host::warn(identifier, message);
  } catch (...) {
  }
  std::fprintf(stderr, "warning: %s\n", message);
}

// The reason goes into the exception, after the fixed text.
void raise_error(const char* identifier, const char* message, const char* reason) {
  if (!reason) python_host::raise(identifier, message);
  const std::size_t length = std::char_traits<char>::length(message);
  const bool ends_a_line = length > 0 && message[length - 1] == '\n';
  python_host::raise(identifier, (std::string(message) + (ends_a_line ? "" : " ") + reason).c_str());
}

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

// Runs a port call; returns (result, error), the error as (identifier,
// text) or None, for the Python layer to raise. Raised here, it would be
// turned into Python's exception by running Python code in a translator,
// where CPython, ending a daemon thread at exit, would unwind that thread
// through a handler that cannot let it pass. (Warnings are given at once.)
template <typename Call>
py::tuple collected(Call call) {
  try {
    py::object result = call();
    return py::make_tuple(result, py::none());
  } catch (const python_host::failure& f) {
    return py::make_tuple(py::none(), py::make_tuple(f.identifier, f.message));
  }
}

py::tuple lpt_strobe(const std::optional<std::string>& io_lib, const std::vector<py::tuple>& described) {
  return collected([&] {
    port::release_ended_pulses();
    port::warn_about_timing();
    const std::vector<port::port_argument> inputs = read_arguments(described);
    io_lib_path = io_lib;
    // Python is not bound by lptStrobe's no-output rule: it asks for none,
    // and is given the pulse.
    const port::started_pulse pulse = port::strobe(0, static_cast<int>(inputs.size()), inputs.data());
    return py::object(py::make_tuple(pulse.number, port_platform::clock_seconds(pulse.value_time)));
  });
}

py::tuple lpt_hold(const std::optional<std::string>& io_lib, const std::vector<py::tuple>& described) {
  return collected([&] {
    const std::vector<port::port_argument> inputs = read_arguments(described);
    io_lib_path = io_lib;
    port::hold(0, static_cast<int>(inputs.size()), inputs.data());
    return py::object(py::none());
  });
}

py::tuple lpt_sense(const std::optional<std::string>& io_lib, const std::vector<py::tuple>& described) {
  return collected([&] {
    const std::vector<port::port_argument> inputs = read_arguments(described);
    io_lib_path = io_lib;
    return py::object(py::int_(port::sense(1, static_cast<int>(inputs.size()), inputs.data())));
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
  std::vector<std::uint64_t> number;
  std::vector<int> port, value;
  std::vector<double> value_s, reset_s;
  for (const auto& p : s.pulses) {
    number.push_back(p.pulse);
    port.push_back(p.address);
    value.push_back(p.value);
    value_s.push_back(p.value_s);
    reset_s.push_back(p.reset_s);
  }
  py::dict pulses;
  pulses["pulse"] = number;
  pulses["port"] = port;
  pulses["value"] = value;
  pulses["value_s"] = value_s;
  pulses["reset_s"] = reset_s;
  record["pulses"] = pulses;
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
  module.def("clock", [] { return port_platform::clock_seconds(port_platform::timing.now()); });
  module.def("timing_record", &timing_record);
  module.def("clear_timing_record", [] { port::clear_timing_record(); });
  module.def("set_late_threshold", [](double ms) {
    port::set_late_threshold(std::chrono::nanoseconds(static_cast<std::int64_t>(ms * 1e6)));
  });
  module.def("end_pulses", &end_pulses);
}
