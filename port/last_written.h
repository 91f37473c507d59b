// The last-written rule of lptStrobe's pulses, on its own so that it can be
// read and tested apart from the threads that apply it: a pulse's reset is
// written only if the last value lptStrobe wrote, to any port, is still the
// pulse's own value. It compares values only, not ports: so two pending
// pulses of one value end together at the first of their resets, and a
// later pulse of another value leaves the earlier pulse's port set. Not
// locked: the pulse writer applies it under its own lock.
#ifndef PORT_LAST_WRITTEN_H
#define PORT_LAST_WRITTEN_H

#include <cstddef>
#include <cstdint>
#include <optional>

#include "port/timing_record.h"

namespace port {

// One of lptStrobe's writes: which pulse, where, what and when, and that
// pulse's own value (so a write of 0 for a pulse of another value was its
// reset).
struct port_write {
  std::uint64_t pulse;
  std::uint16_t address;
  std::uint8_t value;
  pulse_time time;
  std::uint8_t pulse_value;
};

class last_written {
 public:
  void wrote(const port_write& write) { last_ = write; }
  const port_write& last() const { return last_; }
  // Whether the reset of a pulse of `value`, now due, is to be written.
  bool calls_for_reset(std::uint8_t value) const { return last_.value == value; }
  // Whether the last write was the reset of another pulse of `value`, which
  // ended a pulse of `value` on the same port early (or left it set on another).
  bool reset_by_same_value(std::uint8_t value) const {
    return last_.value != last_.pulse_value && last_.pulse_value == value;
  }

 private:
  port_write last_{0, 0, 0, {}, 0};  // 0 when the module is loaded
};

// A pulse from the time its value is written (or due) to its reset.
struct pulse_span {
  std::uint64_t number;
  std::uint16_t address;
  std::uint8_t value;
  pulse_time value_time, reset_due;
};

// A new pulse that sends the value of a pending one: under the rule, the
// first of their resets ends both. Which pending pulse that is, if any: the
// one of `value` whose span overlaps the new pulse's, the earliest reset
// first (the pulse that will cut the new one short, or that the new one
// cuts).
template <typename Spans>
std::optional<pulse_span> same_value_pending(const Spans& pending, const pulse_span& added) {
  std::optional<pulse_span> found;
  for (const pulse_span& span : pending)
    if (span.value == added.value && span.value_time < added.reset_due && added.value_time < span.reset_due &&
        (!found || span.reset_due < found->reset_due))
      found = span;
  return found;
}

// The warning's text for `added`, which sends the value of `pending`, at
// `now`: which reset comes first and what it does to the other pulse.
void describe_same_value(const pulse_span& pending, const pulse_span& added, pulse_time now, char* text,
                         std::size_t size);

}  // namespace port

#endif
