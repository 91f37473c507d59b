// The pulse writer behind lptStrobe: puts a byte on a port, and a worker
// thread sets the port back to 0 after the duration, unless a later pulse has
// written another value since (to any port). A worker that has ended its
// pulse waits a while for the next one, so a call usually hands its pulse to
// a thread that is already running; every pending pulse still has a worker
// of its own.
//
// Workers never release a library themselves: a release can wait for the
// loader's lock, which a host unloading this module holds while it waits for
// the workers. The host's thread gives the references back instead. (Who
// holds the driver library when: docs/internals.md.)
#ifndef PORT_PULSE_H
#define PORT_PULSE_H

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "port/driver_calls.h"
#include "port/timing_record.h"

namespace port {

// Clearing the module waits for pending pulses whose reset is due within
// this; longer ones are ended at once, so that leaving the host never hangs.
inline constexpr std::chrono::seconds unload_wait_limit{5};

// A pulse as start_pulse started it: its number in the timing record (0
// while the record is off) and when its value was written, or is due for a
// delayed one, on the pulse clock.
struct started_pulse {
  std::uint64_t number;
  pulse_time value_time;
};

// Starts one pulse on an idle worker, or on a new one when none is idle.
// With no delay the value is on the port when this returns; with a delay the
// worker writes it `delay_ms` after the call. The pulse takes over the
// binding's library reference and writes through the binding (write_port); the
// reference is given back by release_ended_pulses or end_pulses once the
// pulse is over. `value_written` says what became of a value written at once
// (write_done for a delayed one), `started` which pulse it is. Returns
// false, having released the reference and written nothing, when no memory
// or thread could be had for the pulse.
bool start_pulse(const port_binding& binding, std::uint16_t address, std::uint8_t value, std::int32_t duration_ms,
                 std::int32_t delay_ms, port_driver::write_result& value_written, started_pulse& started);

// The timing record's warnings about what happened since the last call
// (late, suppressed and lost writes, workers without real-time priority), at
// most one of each kind; the notes are then cleared.
std::vector<timing_warning> take_timing_warnings();

// The timing report's figures; the record's clear; the lateness above which
// a write is late (default 1 ms).
timing_summary timing_report();
void clear_timing_record();
void set_late_threshold(std::chrono::nanoseconds threshold);

// Gives back the library references of the pulses that are over. Run at the
// start of every call, so that a library no pending pulse needs is loaded
// afresh, as IO_LIB and the driver's settings now say.
void release_ended_pulses() noexcept;

// A pulse that end_pulses ended before its time.
struct ended_pulse {
  std::uint16_t address;
  std::uint8_t value;
  bool value_written;                  // false: ended during its delay, nothing was written
  std::chrono::milliseconds due_in;    // how far off its reset was
};

// The text that names a pulse ended early, for a warning or for stderr.
void describe_ended_pulse(const ended_pulse& pulse, char* text, std::size_t size) noexcept;

// Lets every pending pulse whose reset is due within unload_wait_limit end
// as usual and ends the others at once, in the order their resets were due:
// each one's reset is written if the last value written is still its own,
// and a pulse still in its delay writes nothing. Then ends the idle workers,
// joins every worker, gives back every library reference and passes each
// pulse it ended early to `report` (if not null), in that order. Run before
// the host unloads the module's code; afterwards the writer is as new, its
// timing record too (but for the late threshold).
void end_pulses(void (*report)(const ended_pulse& pulse) noexcept) noexcept;

}  // namespace port

#endif
