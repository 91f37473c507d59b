// A port driver library for Linux: the three entry points of a port driver,
// reaching the I/O ports through /dev/port (one byte at the port's offset).
//
// PORTIO_DEVICE names another file to use instead; a plain 64 KiB file then
// stands for the port space, which lets the modules run without hardware.
// PORTIO_TRACE names a file to which every write is appended as one line:
// "<monotonic microseconds> <address> <value>".
//
// Both variables are read when the library is loaded. The port modules load
// it at every call, so a change applies to the next call, except while a
// pulse is pending, which keeps the library loaded.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <type_traits>

#include "host/port_driver.h"

#define PORTIO_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Plain descriptors, opened and closed with the library; no C++ objects with
// destructors, so late writes from other threads at exit still find them.
int port_space = -1;
int trace = -1;

const char* environment_or(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

__attribute__((constructor)) void open_port_space() {
  port_space = open(environment_or("PORTIO_DEVICE", "/dev/port"), O_RDWR | O_CLOEXEC);
  if (const char* trace_path = environment_or("PORTIO_TRACE", nullptr))
    trace = open(trace_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

__attribute__((destructor)) void close_port_space() {
  if (port_space >= 0) close(port_space);
  if (trace >= 0) close(trace);
  port_space = trace = -1;
}

// One write() per line: O_APPEND keeps lines from concurrent writers whole.
void trace_write(std::uint16_t address, std::uint8_t value) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const long long microseconds = now.tv_sec * 1000000LL + now.tv_nsec / 1000;
  char line[64];
  const int length = std::snprintf(line, sizeof line, "%lld %u %u\n", microseconds, unsigned{address}, unsigned{value});
  // A trace line that cannot be written is no failure of the port write.
  [[maybe_unused]] const ssize_t written = write(trace, line, static_cast<std::size_t>(length));
}

}  // namespace

PORTIO_EXPORT void Out32(std::uint16_t address, std::uint16_t value) {
  const auto byte = static_cast<std::uint8_t>(value);
  if (pwrite(port_space, &byte, 1, address) == 1 && trace >= 0) trace_write(address, byte);
}

PORTIO_EXPORT std::uint16_t Inp32(std::uint16_t address) {
  std::uint8_t byte = 0;
  return pread(port_space, &byte, 1, address) == 1 ? byte : 0;
}

PORTIO_EXPORT std::int32_t IsInpOutDriverOpen() { return port_space >= 0 ? 1 : 0; }

// The exports have the types the modules call them through.
static_assert(std::is_same_v<decltype(&Out32), port_driver::out32_entry>);
static_assert(std::is_same_v<decltype(&Inp32), port_driver::inp32_entry>);
static_assert(std::is_same_v<decltype(&IsInpOutDriverOpen), port_driver::is_open_entry>);
