// A port driver library for Linux: the three entry points of a port driver
// over the backends that choose_backend.h picks (ppdev parallel ports, a
// serial trigger box, /dev/port, or a plain file standing for the port
// space), and PortioReason, through which a caller gets the driver's lines:
// why it is closed, and what an open driver has to tell (a trace file that
// would not open). Until a caller first asks, they go to standard error.
//
// PORTIO_DEVICE names one device to use; PORTIO_BAUD the speed of a serial
// one. PORTIO_TRACE names a file to which every write that reached its
// device is appended as one line: "<monotonic microseconds> <address> <value>".
//
// Nothing is opened while the library loads: a claim or an open under the
// loader's lock could wait for a thread that needs that lock. The first
// Out32, Inp32 or IsInpOutDriverOpen reads the three variables and opens the
// devices and the trace. Every IsInpOutDriverOpen (which the modules make at
// every call, and lptStrobe and lptHold again after their write) reads them
// again: a changed PORTIO_DEVICE or PORTIO_BAUD closes the old device and
// opens the new one, a changed PORTIO_TRACE the new trace file, and a device
// that has gone (a box unplugged) makes the driver report closed, its line
// kept among the reasons, until a later call opens a device again. Out32
// and Inp32 use what is open; a write that does not arrive is told once.
//
// A device whose state must outlive a call (a claimed parallel port, whose
// control register the kernel resets at every claim; a serial line, whose
// opening resets many boxes) makes the library take a reference on itself
// that is never given back: it stays loaded, and the device open, until the
// process ends, whatever the modules load and release. Otherwise the devices
// and the trace close when the last reference goes.
#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "host/port_driver.h"
#include "port/driver/choose_backend.h"

#define PORTIO_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Settings {
  std::string device, baud, trace;
};

std::string environment_or(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

Settings current_settings() {
  return {environment_or("PORTIO_DEVICE", ""), environment_or("PORTIO_BAUD", portio::default_baud),
          environment_or("PORTIO_TRACE", "")};
}

// The driver's state, guarded by `driver_lock`: every entry point takes it,
// so writes from the host's thread and from pulse workers come one at a time.
std::mutex driver_lock;
bool chosen = false;  // the ports were chosen at least once
Settings in_use;      // what the ports and the trace were opened with
// Both go with the library (or at exit): the ports released, the trace closed.
std::unique_ptr<portio::Ports> ports;
struct TraceFile {
  int descriptor = -1;
  ~TraceFile() {
    if (descriptor >= 0) close(descriptor);
  }
} trace;
std::vector<std::string> reasons;  // why the driver is closed; kept while it is
std::vector<std::string> notices;  // for the caller once, while it is open
std::string loss;                  // the line of the device that went, until one opens
std::string told_loss;             // the line of a loss already told
bool caller_reports = false;       // a caller shows the lines: no standard error
bool kept_loaded = false;

bool is_open_locked() { return ports && !ports->empty(); }

// Standard error is for hosts whose binding never asks for the reasons.
void tell(std::vector<std::string>& list, std::string line) {
  if (!caller_reports) std::fprintf(stderr, "%s\n", line.c_str());
  list.push_back(std::move(line));
}

// A second reference that is never given back: the library stays loaded
// until the process ends.
void keep_library_loaded() {
  Dl_info library{};
  if (!kept_loaded && dladdr(reinterpret_cast<void*>(&keep_library_loaded), &library) && library.dli_fname)
    kept_loaded = dlopen(library.dli_fname, RTLD_NOW | RTLD_NODELETE) != nullptr;
}

void open_trace(const std::string& path) {
  if (trace.descriptor >= 0) close(trace.descriptor);
  trace.descriptor = path.empty() ? -1 : open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  const int error = errno;
  if (!path.empty() && trace.descriptor < 0)
    tell(notices, portio::device_failure("open the trace file", path, error,
                                         "PORTIO_TRACE must name a file that you may write, in a folder that "
                                         "exists; the port writes go on without a trace"));
}

// `gone` is the line of a device lost since the last opening, if any; it
// stays first among the reasons until a device opens again.
void open_ports(const Settings& wanted, const std::string& gone) {
  ports.reset();  // first, so that a port released here may be claimed again
  if (!gone.empty()) loss = gone;
  reasons.clear();
  if (!loss.empty()) {
    if (loss != told_loss) tell(reasons, loss);
    else reasons.push_back(loss);
    told_loss = loss;
  }
  portio::DriverSettings settings;
  settings.device = wanted.device;
  settings.baud = wanted.baud;
  portio::ChosenPorts chosen_ports = portio::choose_ports(settings);
  for (std::string& failure : chosen_ports.failures) tell(reasons, std::move(failure));
  if (chosen_ports.ports.needs_library_kept_loaded()) keep_library_loaded();
  ports = std::make_unique<portio::Ports>(std::move(chosen_ports.ports));
  if (is_open_locked()) {
    reasons.clear();
    loss.clear();
    told_loss.clear();
  }
}

// Brings the devices in line with the variables; true when the ports answer.
bool refresh_locked() {
  try {
    const Settings wanted = current_settings();
    if (!chosen || wanted.trace != in_use.trace) open_trace(wanted.trace);
    const std::string gone = ports ? ports->lost() : std::string();
    if (!chosen || wanted.device != in_use.device || wanted.baud != in_use.baud || !gone.empty() ||
        !is_open_locked())
      open_ports(wanted, gone);
    in_use = wanted;
    chosen = true;
  } catch (const std::exception& error) {
    // Nothing escapes into the host; the driver reports closed.
    ports.reset();
    try {
      tell(reasons, std::string("portio: ") + error.what());
    } catch (const std::exception&) {
    }
  }
  return is_open_locked();
}

void choose_once_locked() {
  if (!chosen) refresh_locked();
}

// One write() per line: O_APPEND keeps lines from concurrent writers whole.
void trace_write(std::uint16_t address, std::uint8_t value) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const long long microseconds = now.tv_sec * 1000000LL + now.tv_nsec / 1000;
  char line[64];
  const int length = std::snprintf(line, sizeof line, "%lld %u %u\n", microseconds, unsigned{address}, unsigned{value});
  // A trace line that cannot be written is no failure of the port write.
  [[maybe_unused]] const ssize_t written = write(trace.descriptor, line, static_cast<std::size_t>(length));
}

// A write that did not arrive because its device went: told once, and the
// next IsInpOutDriverOpen reports closed.
void note_loss_locked() {
  try {
    std::string line = ports->lost();
    if (line.empty() || line == told_loss) return;
    std::vector<std::string> told;
    tell(told, line);
    told_loss = std::move(line);
  } catch (const std::exception&) {
  }
}

}  // namespace

PORTIO_EXPORT void Out32(std::uint16_t address, std::uint16_t value) {
  const auto byte = static_cast<std::uint8_t>(value);
  std::lock_guard<std::mutex> guard(driver_lock);
  choose_once_locked();
  if (!ports) return;
  if (ports->write(address, byte)) {
    if (trace.descriptor >= 0) trace_write(address, byte);
  } else {
    note_loss_locked();
  }
}

PORTIO_EXPORT std::uint16_t Inp32(std::uint16_t address) {
  std::lock_guard<std::mutex> guard(driver_lock);
  choose_once_locked();
  return ports ? ports->read(address) : 0;
}

PORTIO_EXPORT std::int32_t IsInpOutDriverOpen() {
  std::lock_guard<std::mutex> guard(driver_lock);
  return refresh_locked() ? 1 : 0;
}

// The lines for the user, one per line: why the driver is closed, and what
// the caller has not yet been told (a trace file that would not open).
// Copies at most `capacity` - 1 bytes and a terminating zero and returns the
// whole length; the lines told are then not told again. The first call, even
// with no room, tells the driver that its caller shows the lines, and the
// driver stops writing them to standard error.
PORTIO_EXPORT std::size_t PortioReason(char* text, std::size_t capacity) {
  std::lock_guard<std::mutex> guard(driver_lock);
  caller_reports = true;
  try {
    std::string lines;
    for (const auto* list : {is_open_locked() ? nullptr : &reasons, &notices})
      if (list)
        for (const std::string& line : *list) lines += (lines.empty() ? "" : "\n") + line;
    if (capacity > 0) {
      const std::size_t copied = std::min(lines.size(), capacity - 1);
      std::memcpy(text, lines.data(), copied);
      text[copied] = '\0';
      notices.clear();
    }
    return lines.size();
  } catch (const std::exception&) {
    if (capacity > 0) text[0] = '\0';
    return 0;
  }
}

// The exports have the types the modules call them through.
static_assert(std::is_same_v<decltype(&Out32), port_driver::out32_entry>);
static_assert(std::is_same_v<decltype(&Inp32), port_driver::inp32_entry>);
static_assert(std::is_same_v<decltype(&IsInpOutDriverOpen), port_driver::is_open_entry>);
static_assert(std::is_same_v<decltype(&PortioReason), port_driver::reason_entry>);
