// mixlpt.check's compiled part: the check core (port/check.h) on the driver
// library that the Python layer chose (the argument, the setting, IO_LIB in
// the environment, or the package's own). The Python layer checks the
// address and the pinout's form; the core reports everything else as rows.
#include "python/binding/check_binding.h"

#include <pybind11/stl.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "port/check.h"
#include "host/port_host.h"
#include "python/binding/without_gil.h"

namespace py = pybind11;

namespace {

// The rows as dicts (item, result, detail, fix) and the table's text.
py::tuple check(const std::string& io_lib, std::uint16_t address, bool loopback,
                const std::vector<std::pair<int, int>>& pinout) {
  port_check::request asked{{port_host::io_lib_setting::path_given, io_lib}, address};
  asked.loopback = loopback;
  if (!pinout.empty()) {
    asked.pinout.clear();
    for (const auto& [data_pin, status_pin] : pinout) asked.pinout.push_back({data_pin, status_pin});
  }
  // About a second of sleeps and waits (a serial box's echo among them),
  // during which other Python threads run.
  const std::vector<port_check::row> rows = python_binding::without_gil([&] { return port_check::run(asked); });
  py::list found;
  for (const port_check::row& r : rows) {
    py::dict entry;
    entry["item"] = r.item;
    entry["result"] = port_check::verdict_name(r.status);
    entry["detail"] = r.detail;
    entry["fix"] = r.fix;
    found.append(entry);
  }
  return py::make_tuple(found, port_check::table(rows));
}

}  // namespace

void bind_check(py::module_& module) { module.def("check", &check); }
