// A port driver for the tests: the three driver entry points over a 64 Ki
// port space in memory, recording every write with its time. Compile
// definitions make the variants: WITHOUT_OUT32, WITHOUT_INP32,
// WITHOUT_IS_OPEN leave out an export, DRIVER_CLOSED reports the driver
// closed, WITH_REASON adds the optional PortioReason, WITH_PORTIO_WRITE the
// optional PortioWrite, whose writes test_driver_fail_writes makes fail (the
// driver then reports itself closed until they succeed again). The test_driver_*
// exports let a test, holding its own reference, read the record, set what
// the ports read and the clock the record uses.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <type_traits>
#include <vector>

#ifdef __linux__
#include <pthread.h>
#include <sched.h>
#endif

#include "host/port_driver.h"
#include "tests/port/recorded_write.h"

#ifdef _WIN32
#define TEST_DRIVER_EXPORT extern "C" __declspec(dllexport)
#else
#define TEST_DRIVER_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

std::mutex record_lock;
std::vector<recorded_write> record;
std::int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
std::int64_t (*record_clock)() = steady_ns;
std::uint16_t port_space[65536];
// What PortioWrite makes of its writes, and whether the driver is open: a
// failed write closes it, as a device that goes away does.
std::int32_t write_outcome = port_driver::write_done;
bool driver_open = true;

[[maybe_unused]] bool writer_is_realtime() {
#ifdef __linux__
  int policy = 0;
  sched_param parameters{};
  return pthread_getschedparam(pthread_self(), &policy, &parameters) == 0 && policy == SCHED_FIFO;
#else
  return false;
#endif
}

[[maybe_unused]] bool open_locked() {
#ifdef DRIVER_CLOSED
  return false;
#else
  return driver_open;
#endif
}

[[maybe_unused]] void write_locked(std::uint16_t address, std::uint16_t value) {
  port_space[address] = value;
  record.push_back({record_clock(), address, value, writer_is_realtime()});
}

}  // namespace

#ifndef WITHOUT_OUT32
TEST_DRIVER_EXPORT void PORT_DRIVER_CALL Out32(std::uint16_t address, std::uint16_t value) {
  std::lock_guard<std::mutex> guard(record_lock);
  write_locked(address, value);
}
#endif

#ifdef WITH_PORTIO_WRITE
TEST_DRIVER_EXPORT std::int32_t PORT_DRIVER_CALL PortioWrite(std::uint16_t address, std::uint16_t value) {
  std::lock_guard<std::mutex> guard(record_lock);
  if (write_outcome != port_driver::write_done) {
    driver_open = false;
    return write_outcome;
  }
  write_locked(address, value);
  return port_driver::write_done;
}
static_assert(std::is_same_v<decltype(&PortioWrite), port_driver::write_entry>);
#endif

#ifndef WITHOUT_INP32
TEST_DRIVER_EXPORT std::uint16_t PORT_DRIVER_CALL Inp32(std::uint16_t address) {
  std::lock_guard<std::mutex> guard(record_lock);
  return port_space[address];
}
#endif

#ifndef WITHOUT_IS_OPEN
TEST_DRIVER_EXPORT std::int32_t PORT_DRIVER_CALL IsInpOutDriverOpen() {
  std::lock_guard<std::mutex> guard(record_lock);
  return open_locked() ? 1 : 0;
}
#endif

#ifdef WITH_REASON
constexpr char closed_reason[] = "portio: cannot open /dev/ttyUSB0: No such file or directory. Fix: plug the box in";
// An open driver has nothing to say.
TEST_DRIVER_EXPORT std::size_t PORT_DRIVER_CALL PortioReason(char* text, std::size_t capacity) {
  std::lock_guard<std::mutex> guard(record_lock);
  const std::size_t length = open_locked() ? 0 : sizeof closed_reason - 1;
  if (capacity > 0) {
    const std::size_t copied = length < capacity ? length : capacity - 1;
    for (std::size_t i = 0; i < copied; ++i) text[i] = closed_reason[i];
    text[copied] = '\0';
  }
  return length;
}
#endif

TEST_DRIVER_EXPORT std::size_t test_driver_copy_record(recorded_write* out, std::size_t capacity) {
  std::lock_guard<std::mutex> guard(record_lock);
  for (std::size_t i = 0; i < record.size() && i < capacity; ++i) out[i] = record[i];
  return record.size();
}

TEST_DRIVER_EXPORT void test_driver_set_port(std::uint16_t address, std::uint16_t value) {
  std::lock_guard<std::mutex> guard(record_lock);
  port_space[address] = value;
}

// The clock the record's times come from; null: the steady clock again.
TEST_DRIVER_EXPORT void test_driver_use_clock(std::int64_t (*clock)()) {
  std::lock_guard<std::mutex> guard(record_lock);
  record_clock = clock ? clock : steady_ns;
}

// Makes PortioWrite's writes end with `outcome` (a port_driver::write_result);
// write_done opens the driver again.
TEST_DRIVER_EXPORT void test_driver_fail_writes(std::int32_t outcome) {
  std::lock_guard<std::mutex> guard(record_lock);
  write_outcome = outcome;
  if (outcome == port_driver::write_done) driver_open = true;
}

TEST_DRIVER_EXPORT void test_driver_clear() {
  std::lock_guard<std::mutex> guard(record_lock);
  record.clear();
  write_outcome = port_driver::write_done;
  driver_open = true;
  for (std::uint16_t& port : port_space) port = 0;
}
