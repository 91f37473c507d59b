#include "port/driver_calls.h"

#include <algorithm>

namespace port {

void driver_reason(const port_binding& binding, char* text, std::size_t capacity) noexcept {
  if (capacity == 0) return;
  text[0] = '\0';
  if (!binding.PortioReason) return;
  const std::size_t length = binding.PortioReason(text, capacity);
  text[std::min(length, capacity - 1)] = '\0';
}

port_driver::write_result write_port(const port_binding& binding, std::uint16_t address, std::uint8_t value) {
  using namespace port_driver;
  if (binding.PortioWrite) {
    const std::int32_t result = binding.PortioWrite(address, value);
    // A result this build does not know is a write that may not have landed.
    return result >= write_done && result <= write_closed ? static_cast<write_result>(result) : write_lost;
  }
  binding.Out32(address, value);
  return binding.IsInpOutDriverOpen() != 0 ? write_done : write_lost;
}

}  // namespace port
