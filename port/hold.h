// lptHold's work, shared by its host entries (the MEX function, the Python
// binding): writes a byte to a port and leaves it there.
#ifndef PORT_HOLD_H
#define PORT_HOLD_H

#include "port/binding.h"

namespace port {

// Binds the driver library, then checks the call (`outputs` asked for,
// `count` inputs) and its inputs in the documented order, writes the value
// to the address, makes sure it reached its device and releases the
// library. Raises lptHold's errors.
void hold(int outputs, int count, const port_argument inputs[]);

}  // namespace port

#endif
