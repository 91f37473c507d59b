// PORTIO_BAUD's default, the same on every system; the speeds that a Linux
// serial line can be set to are in serial_speeds.h.
#ifndef PORT_DRIVER_SERIAL_BAUD_H
#define PORT_DRIVER_SERIAL_BAUD_H

namespace portio {

// Without PORTIO_BAUD.
constexpr char default_baud[] = "115200";

}  // namespace portio

#endif
