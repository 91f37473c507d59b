// The opened backends as the driver library uses them, on every system: an
// address goes to the first backend that serves it, and the first device
// that does not answer is the one the user hears of.
#ifndef PORT_DRIVER_PORTS_H
#define PORT_DRIVER_PORTS_H

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "port/driver/backend.h"

namespace portio {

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

}  // namespace portio

#endif
