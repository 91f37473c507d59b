// One write seen by the test driver, shared by the driver and the tests.
#ifndef TESTS_PORT_RECORDED_WRITE_H
#define TESTS_PORT_RECORDED_WRITE_H

#include <cstdint>

struct recorded_write {
  std::int64_t time_ns;  // steady clock, the same clock the tests read, unless a test gave the driver its own
  std::uint16_t address;
  std::uint16_t value;
  bool realtime;  // written by a thread under real-time scheduling (Linux)
};

#endif
