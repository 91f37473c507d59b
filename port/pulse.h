// The pulse writer behind lptStrobe: puts a byte on a port, and a worker
// thread of its own sets the port back to 0 after the duration, unless a
// later pulse has written another value since (to any port).
#ifndef PORT_PULSE_H
#define PORT_PULSE_H

#include <cstdint>

#include "port/binding.h"

namespace port {

// Starts one pulse and its worker. With no delay the value is on the port
// when this returns; with a delay the worker writes it `delay_ms` after it
// starts. The worker takes over the binding's library reference, writes
// through the binding's Out32 and releases the reference when the pulse is
// over. Returns false, having released the reference and written nothing,
// when no memory or thread could be had for the pulse.
bool start_pulse(const port_binding& binding, std::uint16_t address, std::uint8_t value,
                 std::int32_t duration_ms, std::int32_t delay_ms);

// Blocks until every pending pulse has ended and joins every worker. The
// module registers it to run before the host unloads the module's code.
void wait_for_pending_pulses();

}  // namespace port

#endif
