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
#include "port/driver/ports.h"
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

ChosenPorts choose_ports(const DriverSettings& settings);

}  // namespace portio

#endif
