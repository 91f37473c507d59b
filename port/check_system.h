// What the preflight reads from the system beside the driver: device
// rights, the printer driver, the CPU governor, a serial line and a serial
// box's echo; and the rows in which the check (port/check.h) reports.
#ifndef PORT_CHECK_SYSTEM_H
#define PORT_CHECK_SYSTEM_H

#include <cstdint>
#include <string>
#include <vector>

namespace port_check {

enum class verdict { pass, warn, fail };
const char* verdict_name(verdict v);  // "PASS", "WARN", "FAIL"

// A time in milliseconds as the rows give it: "0.0411 ms".
std::string ms(double value);

struct row {
  std::string item;
  verdict status;
  std::string detail;  // what was found
  std::string fix;     // what to do; empty for PASS
};

// Where the system tells what the probes read; tests point these at their
// own folders.
struct system_paths {
  std::string parport_listing = "/proc/sys/dev/parport";
  std::string modules = "/sys/module";
  std::string cpus = "/sys/devices/system/cpu";
};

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
