// The speeds a serial line can be set to, by the decimal text PORTIO_BAUD
// gives: shared by the serial backend, which sets them, and the preflight
// check, which reads a line's speed back.
#ifndef PORT_DRIVER_SERIAL_SPEEDS_H
#define PORT_DRIVER_SERIAL_SPEEDS_H

#include <termios.h>

#include <string>

#include "port/driver/serial_baud.h"

namespace portio {

inline constexpr struct {
  const char* text;
  speed_t speed;
} serial_speeds[] = {
    {"1200", B1200},       {"2400", B2400},     {"4800", B4800},     {"9600", B9600},
    {"19200", B19200},     {"38400", B38400},   {"57600", B57600},   {"115200", B115200},
    {"230400", B230400},   {"460800", B460800}, {"500000", B500000}, {"921600", B921600},
    {"1000000", B1000000}, {"2000000", B2000000},
};

// The speed for `baud`; false when it is none of serial_speeds.
inline bool speed_of(const std::string& baud, speed_t& speed) {
  for (const auto& known : serial_speeds)
    if (baud == known.text) {
      speed = known.speed;
      return true;
    }
  return false;
}

// The text for `speed`; empty when it is none of serial_speeds.
inline std::string baud_of(speed_t speed) {
  for (const auto& known : serial_speeds)
    if (speed == known.speed) return known.text;
  return {};
}

}  // namespace portio

#endif
