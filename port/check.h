// lptCheck's work, shared by its host entries (the MEX function, the Python
// binding): a lab's check before an experiment. The preflight tells, one row
// per item, what this PC will do to its triggers: the driver library and the
// device that serves the address, whether this user may open it, real-time
// priority as a pulse worker gets it, the timer's overshoot, the printer
// driver, a serial box's line and the CPU governor. It writes nothing to any
// port. The loopback test, asked for, writes patterns to the port and reads
// them back through a loopback plug (or a serial box's echo).
#ifndef PORT_CHECK_H
#define PORT_CHECK_H

#include <cstdint>
#include <string>
#include <vector>

#include "host/port_host.h"
#include "port/check_system.h"
#include "port/loopback.h"

namespace port_check {

struct request {
  port_host::io_lib_setting io_lib;  // the driver library's path, as the host has it
  std::uint16_t address;
  bool loopback = false;
  loopback::pinout pinout = loopback::usual_pinout();
};

// Loads the driver library that `asked.io_lib` names and runs the check.
// Never raises, warns or reaches the host: what fails is a row.
std::vector<row> run(const request& asked, const system_paths& paths = {});

// The rows as a table, one line each, what to do on a line of its own below.
std::string table(const std::vector<row>& rows);

}  // namespace port_check

#endif
