// lptStrobe's work, shared by its host entries (the MEX function, the Python
// binding): the binding's checked inputs handed to the pulse writer.
#ifndef PORT_STROBE_H
#define PORT_STROBE_H

#include "port/binding.h"
#include "port/pulse.h"

namespace port {

inline constexpr char same_value_pending_id[] = "lptStrobe:sameValuePending";

// Warns (lptStrobe:sameValuePending) when the pulse that `input` asks for
// sends the value of a pulse still pending, which the last-written rule
// lets the first of their resets end: naming that pulse and what its reset
// will do. Called after the inputs' checks and before the binding, since a
// user may have made the warning an error.
void warn_if_same_value_pending(int count, const port_argument* input);

// lptStrobe's work once its inputs have passed their checks and `binding`
// holds two references: starts the pulse on the address and value of
// `input` (its duration and delay from the third and fourth of `count`
// inputs, 10 ms and 0 when absent), makes sure a value written at once
// reached its device, and gives back the call's own reference. Raises the
// module's error (`module_name`) when no thread could be had, the writer
// has closed (the process is ending) or the write was lost. Then gives the
// timing warnings noted since the call began: the session's first pulse
// waits for its worker's try for real-time priority, so lptStrobe:notRealtime
// comes with the first pulse. Returns the pulse's number and the time of its value, which the
// hosts that give outputs pass on.
started_pulse strobe(const port_binding& binding, const char* module_name, int count, const port_argument* input);

}  // namespace port

#endif
