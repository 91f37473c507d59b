// A trigger box on a serial port (/dev/ttyACM*, /dev/ttyUSB*), which members
// of the dialout group may open: the box puts each byte it receives on its
// output lines. It has one output byte and no read-back, so every write sends
// its byte at once whatever the address, and a read returns the last byte
// sent.
//
// No write waits longer than serial_write_bound: a box that stops reading
// (its firmware hung, the other side of a pseudo-terminal not read) fills the
// line's buffer, and a write that finds no room within the bound fails and
// marks the line stalled. The line stays open; it answers again once it takes
// bytes.
#ifndef PORT_DRIVER_SERIAL_PORT_H
#define PORT_DRIVER_SERIAL_PORT_H

#include <chrono>
#include <string>

#include "port/driver/backend.h"
#include "port/driver/serial_baud.h"

namespace portio {

// Far longer than a byte takes at 1200 baud (8.3 ms) once the box reads.
inline constexpr std::chrono::milliseconds serial_write_bound{50};

// Opens the terminal in raw mode: 8N1, every byte as it is, no flow control,
// at `baud` bits per second (decimal text).
OpenedBackend open_serial_port(const std::string& device, const std::string& baud);

}  // namespace portio

#endif
