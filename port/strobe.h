// lptStrobe's work, shared by its host entries (the MEX function, the Python
// binding): the binding's checked inputs handed to the pulse writer.
#ifndef PORT_STROBE_H
#define PORT_STROBE_H

#include "port/binding.h"
#include "port/pulse.h"

namespace port {

// lptStrobe's work once its inputs have passed their checks and `binding`
// holds two references: starts the pulse on the address and value of
// `input` (its duration and delay from the third and fourth of `count`
// inputs, 10 ms and 0 when absent), makes sure a value written at once
// reached its device, and gives back the call's own reference. Raises the
// module's error (`module_name`) when no thread could be had or the write was
// lost. Returns the pulse's number and the time of its value, which the
// hosts that give outputs pass on.
started_pulse strobe(const port_binding& binding, const char* module_name, int count, const port_argument* input);

}  // namespace port

#endif
