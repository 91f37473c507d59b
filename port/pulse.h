// The pulse writer behind lptStrobe: puts a byte on a port, and a worker
// thread sets the port back to 0 after the duration, unless a later pulse has
// written another value since (to any port). A worker that has ended its
// pulse waits a while for the next one, so a call usually hands its pulse to
// a thread that is already running; every pending pulse still has a worker
// of its own.
#ifndef PORT_PULSE_H
#define PORT_PULSE_H

#include <chrono>
#include <cstdint>
#include <vector>

#include "port/binding.h"

namespace port {

// Clearing the module waits for pending pulses whose reset is due within
// this; longer ones are ended at once, so that leaving the host never hangs.
inline constexpr std::chrono::seconds unload_wait_limit{5};

// Starts one pulse on an idle worker, or on a new one when none is idle.
// With no delay the value is on the port when this returns; with a delay the
// worker writes it `delay_ms` after the call. The worker takes over the
// binding's library reference, writes through the binding's Out32 and
// releases the reference when the pulse is over. Returns false, having
// released the reference and written nothing, when no memory or thread could
// be had for the pulse.
bool start_pulse(const port_binding& binding, std::uint16_t address, std::uint8_t value,
                 std::int32_t duration_ms, std::int32_t delay_ms);

// A pulse that end_pulses ended before its time.
struct ended_pulse {
  std::uint16_t address;
  std::uint8_t value;
  bool value_written;                  // false: ended during its delay, nothing was written
  std::chrono::milliseconds due_in;    // how far off its reset was
};

// Lets every pending pulse whose reset is due within unload_wait_limit end
// as usual, ends the others at once (writing their reset if the last value
// written is still theirs), ends the idle workers and joins every worker.
// Returns the pulses it ended early. Run before the host unloads the module's
// code; afterwards the writer is as new.
std::vector<ended_pulse> end_pulses();

}  // namespace port

#endif
