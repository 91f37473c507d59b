// lptStrobe's work, shared by its host entries (the MEX function, the Python
// binding): the call's checks, the binding, and the pulse handed to the
// pulse writer.
#ifndef PORT_STROBE_H
#define PORT_STROBE_H

#include "port/binding.h"
#include "port/pulse.h"

namespace port {

// Checks the call (`outputs` asked for, `count` inputs) and its inputs,
// warns about converted ones, then binds the driver library (two
// references) and starts the pulse on the address and value of `inputs`
// (its duration and delay from the third and fourth, 10 ms and 0 when
// absent), makes sure a value written at once reached its device, and gives
// back the call's own reference. Unlike lptSense and lptHold, every check
// comes before the binding. Raises lptStrobe's errors, `:noWorker` when no
// thread could be had. Returns the pulse's number and value time.
started_pulse strobe(int outputs, int count, const port_argument inputs[]);

}  // namespace port

#endif
