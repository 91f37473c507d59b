// lptSense's work, shared by its host entries (the MEX function, the Python
// binding): reads one byte from a port.
#ifndef PORT_SENSE_H
#define PORT_SENSE_H

#include <cstdint>

#include "port/binding.h"

namespace port {

// Binds the driver library, then checks the call (`outputs` asked for,
// `count` inputs) and its input in the documented order, reads the address
// and releases the library; returns the low byte read. Raises lptSense's
// errors.
std::uint8_t sense(int outputs, int count, const port_argument inputs[]);

}  // namespace port

#endif
