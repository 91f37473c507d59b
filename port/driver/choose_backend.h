// Which backends serve which addresses, chosen when the library first needs
// its ports and again whenever PORTIO_DEVICE changes or a device has gone.
//
// PORTIO_DEVICE names one device: a parallel port (parportN) gives ppdev, the
// direct port file (/dev/port) direct access, a regular file the simulated
// port space, anything else must be a terminal (a trigger box). Without it,
// every listed parallel port that opens answers at its own addresses and the
// direct port file, if it opens, at all others.
#ifndef PORT_DRIVER_CHOOSE_BACKEND_H
#define PORT_DRIVER_CHOOSE_BACKEND_H

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "port/driver/backend.h"
#include "port/driver/ppdev_port.h"
#include "port/driver/serial_port.h"

namespace portio {

// Where the library looks; tests point these at their own files and fakes.
struct DriverSettings {
  std::string device;  // PORTIO_DEVICE; empty when not set
  std::string baud = default_baud;
  std::string listing_folder = "/proc/sys/dev/parport";
  std::string device_folder = "/dev";  // where the parportN devices are
  std::string direct_port = "/dev/port";
  ParportOperations* parport_operations = &kernel_parport_operations();
  bool root = geteuid() == 0;  // only the advice depends on it
  // PORTIO_LOOPBACK: a loopback plug on the simulated port space (port_file.h).
  std::string loopback = std::getenv("PORTIO_LOOPBACK") ? std::getenv("PORTIO_LOOPBACK") : "";
};

enum class WriteOutcome {
  done,        // the byte reached its device
  not_served,  // no backend serves the address; nothing was written
  failed,      // the device failed or took no byte in time; it now reports itself lost
};

// A device that does not answer: the user's line, and whether it merely
// stalled (see PortBackend::stalled); empty line while all answer.
struct Loss {
  std::string line;
  bool stalled = false;
};

// The opened backends; an address goes to the first that serves it.
class Ports {
 public:
  Ports() = default;
  explicit Ports(std::vector<std::unique_ptr<PortBackend>> backends) : backends_(std::move(backends)) {}
  bool empty() const { return backends_.empty(); }
  WriteOutcome write(std::uint16_t address, std::uint8_t value);
  std::uint8_t read(std::uint16_t address);  // 0 where no backend serves
  // The device that serves `address` (PortBackend::describe); empty when none.
  std::string describe(std::uint16_t address) const;
  bool needs_library_kept_loaded() const;
  // True when a serial line is open, whose speed PORTIO_BAUD sets.
  bool uses_baud() const;
  // The first device that has gone; failing that, the first that stalled.
  Loss loss();

 private:
  PortBackend* serving(std::uint16_t address) const;
  std::vector<std::unique_ptr<PortBackend>> backends_;
};

struct ChosenPorts {
  Ports ports;
  // One line per device that failed, for the user; empty when anything
  // opened without PORTIO_DEVICE, since the other devices are then optional.
  std::vector<std::string> failures;
};

ChosenPorts choose_ports(const DriverSettings& settings);

}  // namespace portio

#endif
