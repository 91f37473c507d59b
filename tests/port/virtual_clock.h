// A clock for the pulse writer whose time passes only when every thread that
// takes part is waiting: it then jumps to the earliest deadline and wakes
// that one waiter. So a test can run pulses of minutes in no time, in an
// order fixed by the deadlines alone. Taking part: the thread that installs
// it and every worker started through its thread starter.
#ifndef TESTS_PORT_VIRTUAL_CLOCK_H
#define TESTS_PORT_VIRTUAL_CLOCK_H

#include <cstdint>

#include "port/platform.h"

namespace port_test {

class VirtualClock {
 public:
  using time_point = port_platform::pulse_clock::time_point;

  // Puts the clock and its thread starter into the platform layer; the
  // destructor puts back what was there. Install and remove it while no
  // worker runs.
  VirtualClock();
  ~VirtualClock();
  VirtualClock(const VirtualClock&) = delete;
  VirtualClock& operator=(const VirtualClock&) = delete;

  static time_point now();
  static std::int64_t now_ns();  // for the test driver's record
  // The installing thread waits until `deadline`, while the workers run.
  static void sleep_until(time_point deadline);
  // Lets the workers do what is due by now, until each waits again; time
  // moves on by a nanosecond.
  static void settle();
  // While set, thread starts fail as when the system has no thread to give.
  static void refuse_threads(bool refuse);

 private:
  port_platform::pulse_timing saved_timing_;
  decltype(port_platform::start_thread) saved_starter_;
};

}  // namespace port_test

#endif
