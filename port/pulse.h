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
#include "port/last_written.h"
#include "port/timing_record.h"

namespace port {

// Clearing the module waits for pending pulses whose reset is due within
// this; longer ones are ended at once, so that leaving the host never hangs.
inline constexpr std::chrono::seconds unload_wait_limit{5};

// A pulse as started: its number in the timing record (0 while the record is
// switched off) and when its value was written, or, for a delayed value,
// when it is due, on the pulse writer's clock.
struct started_pulse {
  std::uint64_t number;
  pulse_time value_time;
};

// The writer's phases: open, handing pulses to workers; closing, while
// end_pulses ends them; closed, once the process's exit handler has ended
// them for good. Only an open writer starts pulses.
enum class writer_state { open, closing, closed };

enum class start_outcome {
  started,
  no_worker,  // no memory or thread for it
  closed,     // the writer is closing or closed: no worker would be left to end the pulse
};

// Starts one pulse on an idle worker, or on a new one when none is idle.
// With no delay the value is on the port when this returns; with a delay the
// worker writes it `delay_ms` after the call. The pulse takes over the
// binding's library reference and writes through the binding (write_port); the
// reference is given back by release_ended_pulses or end_pulses once the
// pulse is over. `value_written` says what became of a value written at once
// (write_done for a delayed one), `started` which pulse it is. When the
// pulse is not started (no worker, or the writer not open), the reference
// is released and nothing written.
start_outcome start_pulse(const port_binding& binding, std::uint16_t address, std::uint8_t value, std::int32_t duration_ms,
                          std::int32_t delay_ms, port_driver::write_result& value_written, started_pulse& started);

// Whether a pulse of `value` on `address`, started now, would send the value
// of a pending pulse (last_written.h): if so, the warning's text in `text`.
bool same_value_pending(std::uint16_t address, std::uint8_t value, std::int32_t duration_ms, std::int32_t delay_ms,
                        char* text, std::size_t size);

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

// What end_pulses leaves: a writer as new, timing record too (but for the
// late threshold), for a host that may keep the module's code after its exit
// handler; or a closed writer, for a process that is ending.
enum class after_end { reopen, stay_closed };

// Closes the writer: from here on new pulses are refused. Lets every
// pending pulse whose reset is due within unload_wait_limit end as usual
// and has the others ended at once by their workers, one after the other in
// the order their resets were due: each one's reset is written if the rule
// calls for it, and a pulse still in its delay writes nothing. Then ends the
// idle workers, joins every worker, gives back every library reference and
// passes each pulse it ended early to `report` (if not null), in that order.
// The calling thread writes nothing itself. Run before the host unloads the
// module's code, or at the process's exit.
void end_pulses(void (*report)(const ended_pulse& pulse) noexcept, after_end then) noexcept;

}  // namespace port

#endif
