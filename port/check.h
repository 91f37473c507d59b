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

#include "port/loopback.h"

namespace port_check {

enum class verdict { pass, warn, fail };
const char* verdict_name(verdict v);  // "PASS", "WARN", "FAIL"

struct row {
  std::string item;
  verdict status;
  std::string detail;  // what was found
  std::string fix;     // what to do; empty for PASS
};

struct request {
  std::uint16_t address;
  bool loopback = false;
  loopback::pinout pinout = loopback::usual_pinout();
};

// Where the system tells what the probes read; tests point these at their
// own folders.
struct system_paths {
  std::string parport_listing = "/proc/sys/dev/parport";
  std::string modules = "/sys/module";
  std::string cpus = "/sys/devices/system/cpu";
};

// Loads the library that the host's IO_LIB setting names and runs the check.
// Never raises: what fails is a row.
std::vector<row> run(const request& asked, const system_paths& paths = {});

// The rows as a table, one line each (long texts wrapped below the row).
std::string table(const std::vector<row>& rows);

// The probes that depend on the system (check_system.cpp); each a row.
namespace probe {
// Whether this user may open `device` (a device file): its owner, group and
// mode, and the command that grants it.
row access(const std::string& device);
// The printer driver lp: not loaded, loaded and idle, or printing on the
// parallel port that serves the address (`device`, empty when the address is
// served otherwise).
row printer(const std::string& parallel_device, const system_paths& paths);
// The CPU frequency governors.
row governor(const system_paths& paths);
// A serial box's line: open, its output queue, its settings against
// PORTIO_BAUD.
row serial_line(const std::string& device);
// The device the driver would try for a closed driver: PORTIO_DEVICE, else
// the first listed parallel port; empty when there is none.
std::string device_to_try(const system_paths& paths);
// The command that grants real-time priority, for the realtime row.
std::string realtime_fix();
// A serial box's echo: sends `bytes` through `write` (the driver's write),
// each answered or not within a bound, read on a second descriptor of the
// line; the round trip's figures, or that the box does not echo.
row echo(const std::string& device, bool (*write)(void* context, std::uint8_t byte), void* context,
         const std::vector<std::uint8_t>& bytes);
}  // namespace probe

}  // namespace port_check

#endif
