// A trigger box on a serial port (/dev/ttyACM*, /dev/ttyUSB*), which members
// of the dialout group may open: the box puts each byte it receives on its
// output lines. It has one output byte and no read-back, so every write sends
// its byte at once whatever the address, and a read returns the last byte
// sent.
#ifndef PORT_DRIVER_SERIAL_PORT_H
#define PORT_DRIVER_SERIAL_PORT_H

#include <string>

#include "port/driver/backend.h"

namespace portio {

constexpr char default_baud[] = "115200";

// Opens the terminal in raw mode: 8N1, every byte as it is, no flow control,
// at `baud` bits per second (decimal text).
OpenedBackend open_serial_port(const std::string& device, const std::string& baud);

}  // namespace portio

#endif
