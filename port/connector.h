// The parallel port's 25-pin connector as its registers see it: the data
// register (base address) drives pins 2 to 9, the status register (base + 1)
// reads five input pins. The Busy line (pin 11) reads inverted: its status
// bit is 1 while the pin is low.
#ifndef PORT_CONNECTOR_H
#define PORT_CONNECTOR_H

#include <cstdint>

namespace connector {

inline constexpr int first_data_pin = 2;  // D0; D7 is pin 9
inline constexpr int last_data_pin = 9;

struct status_line {
  int pin;
  int bit;        // in the status register
  bool inverted;  // the bit reads the opposite of the pin's level
  const char* name;
};

inline constexpr status_line status_lines[] = {
    {15, 3, false, "Error"}, {13, 4, false, "Select"}, {12, 5, false, "Paper-out"},
    {10, 6, false, "Ack"},   {11, 7, true, "Busy"},
};

inline constexpr bool is_data_pin(int pin) { return pin >= first_data_pin && pin <= last_data_pin; }

// The data register's bit for a data pin.
inline constexpr int data_bit(int pin) { return pin - first_data_pin; }

// The status line on `pin`, or null when the pin is no status input.
inline constexpr const status_line* status_line_of(int pin) {
  for (const status_line& line : status_lines)
    if (line.pin == pin) return &line;
  return nullptr;
}

// The status register for the given pin levels (bit i of `levels` for the
// line status_lines[i]); bits of no status line read 0.
inline std::uint8_t status_register(unsigned levels) {
  std::uint8_t status = 0;
  for (unsigned i = 0; i < sizeof status_lines / sizeof status_lines[0]; ++i) {
    const bool high = (levels >> i) & 1u;
    if (high != status_lines[i].inverted) status = static_cast<std::uint8_t>(status | (1u << status_lines[i].bit));
  }
  return status;
}

// The level of `line`'s pin in a status register read.
inline bool pin_level(std::uint8_t status, const status_line& line) {
  return (((status >> line.bit) & 1u) != 0) != line.inverted;
}

}  // namespace connector

#endif
