/*
 * Words the warning for two overlapping pulses of the same value: an opening that names the
 * pending pulse, then one of four endings. The ending depends on which reset comes first and on
 * whether the pulses share a port. The text goes into the caller's buffer and is cut short where
 * it does not fit.
 */
#include "port/last_written.h"

#include <chrono>
#include <cstdio>

namespace port {
namespace {
using port_platform::clock_seconds;
double ms(pulse_time::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
}  // namespace

void describe_same_value(const pulse_span& pending, const pulse_span& added, pulse_time now, char* text,
                         std::size_t size) {
  const int written = std::snprintf(
      text, size, "Pulse %llu (%u on port %u) is still pending with the same value, and the last-written rule "
                  "compares values only: ",
      static_cast<unsigned long long>(pending.number), static_cast<unsigned>(pending.value),
      static_cast<unsigned>(pending.address));
  // A result of `size` or more means that the opening was cut to fit, which leaves no room for an
  // ending.
  if (written < 0 || static_cast<std::size_t>(written) >= size) return;
  char* rest = text + written;
  const std::size_t room = size - static_cast<std::size_t>(written);
  // A tie counts as the pending reset coming first. On one port, a pending reset due at 10 ms
  // against a new pulse from 4 to 14 ms gives 6.0 ms instead of 10.0 ms.
  if (pending.reset_due <= added.reset_due) {
    if (pending.address == added.address)
      std::snprintf(rest, room,
                    "its reset, due at %.6f s, will end this pulse after %.1f ms instead of %.1f ms.",
                    clock_seconds(pending.reset_due), ms(pending.reset_due - added.value_time),
                    ms(added.reset_due - added.value_time));
    else
      std::snprintf(rest, room,
                    "its reset, due at %.6f s (in %.1f ms), sets the last value to 0, so this pulse's reset will "
                    "not be written and port %u will keep %u.",
                    clock_seconds(pending.reset_due), ms(pending.reset_due - now), static_cast<unsigned>(added.address),
                    static_cast<unsigned>(added.value));
  } else if (pending.address == added.address) {
    std::snprintf(rest, room, "this pulse's reset, due at %.6f s, will end pulse %llu %.1f ms early.",
                  clock_seconds(added.reset_due), static_cast<unsigned long long>(pending.number),
                  ms(pending.reset_due - added.reset_due));
  } else {
    std::snprintf(rest, room,
                  "this pulse's reset, due at %.6f s, sets the last value to 0, so pulse %llu's reset will not be "
                  "written and port %u will keep %u.",
                  clock_seconds(added.reset_due), static_cast<unsigned long long>(pending.number),
                  static_cast<unsigned>(pending.address), static_cast<unsigned>(pending.value));
  }
}

}  // namespace port
