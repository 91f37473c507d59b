// A port driver library for Linux: the three entry points of a port driver
// over the backends that choose_backend.h picks when the library loads
// (ppdev parallel ports, a serial trigger box, /dev/port, or a plain file
// standing for the port space).
//
// PORTIO_DEVICE names one device to use; PORTIO_BAUD the speed of a serial
// one. PORTIO_TRACE names a file to which every write that reached its
// device is appended as one line: "<monotonic microseconds> <address> <value>".
//
// The variables are read when the library is loaded. The port modules load
// it at every call, so a change applies to the next call, except while a
// pulse is pending, which keeps the library loaded, and with a serial device,
// which keeps it loaded until the process ends.
#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <type_traits>
#include <utility>

#include "host/port_driver.h"
#include "port/driver/choose_backend.h"

#define PORTIO_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Made and destroyed with the library. The modules end every pending pulse
// before they release the library, so no call is under way when it goes.
portio::Ports* ports = nullptr;
int trace = -1;

const char* environment_or(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

// A second reference that is never given back: the library stays loaded
// until the process ends.
void keep_library_loaded() {
  Dl_info library{};
  if (dladdr(reinterpret_cast<void*>(&keep_library_loaded), &library) && library.dli_fname)
    dlopen(library.dli_fname, RTLD_NOW | RTLD_NODELETE);
}

__attribute__((constructor)) void open_ports() {
  try {
    portio::DriverSettings settings;
    settings.device = environment_or("PORTIO_DEVICE", "");
    settings.baud = environment_or("PORTIO_BAUD", portio::default_baud);
    portio::ChosenPorts chosen = portio::choose_ports(settings);
    for (const std::string& failure : chosen.failures) std::fprintf(stderr, "%s\n", failure.c_str());
    if (chosen.ports.needs_library_kept_loaded()) keep_library_loaded();
    ports = new portio::Ports(std::move(chosen.ports));
  } catch (const std::exception& error) {
    // Nothing escapes into the host's loader; the driver reports closed.
    std::fprintf(stderr, "portio: %s\n", error.what());
  }
  if (const char* trace_path = environment_or("PORTIO_TRACE", nullptr))
    trace = open(trace_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

__attribute__((destructor)) void close_ports() {
  delete std::exchange(ports, nullptr);
  if (trace >= 0) close(trace);
  trace = -1;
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
  if (ports && ports->write(address, byte) && trace >= 0) trace_write(address, byte);
}

PORTIO_EXPORT std::uint16_t Inp32(std::uint16_t address) { return ports ? ports->read(address) : 0; }

PORTIO_EXPORT std::int32_t IsInpOutDriverOpen() { return ports && !ports->empty() ? 1 : 0; }

// The exports have the types the modules call them through.
static_assert(std::is_same_v<decltype(&Out32), port_driver::out32_entry>);
static_assert(std::is_same_v<decltype(&Inp32), port_driver::inp32_entry>);
static_assert(std::is_same_v<decltype(&IsInpOutDriverOpen), port_driver::is_open_entry>);
