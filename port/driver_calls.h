// A driver library bound for a call or a pulse, and the calls into it that
// the pulse writer's workers make too: nothing here reaches the host or
// allocates.
#ifndef PORT_DRIVER_CALLS_H
#define PORT_DRIVER_CALLS_H

#include <cstddef>
#include <cstdint>

#include "host/port_driver.h"
#include "port/platform.h"

namespace port {

// One call's hold on the driver: its reference on the library and the entry
// points resolved from that very library.
struct port_binding {
  port_platform::library_handle library;
  port_driver::out32_entry Out32;
  port_driver::inp32_entry Inp32;
  port_driver::is_open_entry IsInpOutDriverOpen;
  port_driver::reason_entry PortioReason;  // null for drivers without it
  port_driver::write_entry PortioWrite;    // null for drivers without it
};

// Writes `value` to `address` and says what became of it: through the
// driver's PortioWrite where it has one, else through Out32, a write after
// which the driver reports itself closed counting as lost. A write to an
// address no device serves is done, as Out32 has always treated it.
port_driver::write_result write_port(const port_binding& binding, std::uint16_t address, std::uint8_t value);

// The driver's own explanation, when it exports PortioReason, into `text`
// (always terminated); empty otherwise. Needs no allocation, so that a pulse
// worker can ask it.
void driver_reason(const port_binding& binding, char* text, std::size_t capacity) noexcept;

}  // namespace port

#endif
