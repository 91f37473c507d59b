// lptStrobe's work, shared by its host entries (the MEX function, the Python
// binding): the call's checks, the binding, and the pulse handed to the
// pulse writer.
#ifndef PORT_STROBE_H
#define PORT_STROBE_H

#include "port/binding.h"
#include "port/pulse.h"

namespace port {

inline constexpr char same_value_pending_id[] = "lptStrobe:sameValuePending";

// Checks the call (`outputs` asked for, `count` inputs) and its inputs,
// warns about converted ones and about a value that a pending pulse has sent
// (lptStrobe:sameValuePending: the last-written rule lets the first of their
// resets end both), then binds the driver library (two references) and
// starts the pulse on the address and value of `inputs` (its duration and
// delay from the third and fourth, 10 ms and 0 when absent), makes sure a
// value written at once reached its device, and gives back the call's own
// reference. Unlike lptSense and lptHold, every check comes before the
// binding. Raises lptStrobe's errors: `:noWorker` when no thread could be
// had, `:writerClosed` when the writer has closed (the process is ending).
// Then gives the timing warnings noted since the call began: the session's
// first pulse waits for its worker's try for real-time priority, so
// lptStrobe:notRealtime comes with the first pulse. Returns the pulse's
// number and value time.
started_pulse strobe(int outputs, int count, const port_argument inputs[]);

// Gives what happened in the workers since the last call (take_timing_warnings)
// as the host's warnings; called while the call holds nothing.
void warn_about_timing();

}  // namespace port

#endif
