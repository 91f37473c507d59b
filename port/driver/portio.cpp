// A port driver library for Linux and Windows: the three entry points of a
// port driver over the backends that the system offers (driver_system.h; on
// Linux choose_backend.h picks ppdev parallel ports, a serial trigger box,
// /dev/port, or a plain file standing for the port space; on Windows a
// serial trigger box on a COM port, or the file); PortioWrite, a write that
// says what became of its byte; and PortioReason, through which a caller
// gets the driver's lines: why it is closed, and what an open driver has to
// tell (a trace file refused). Until a caller says that it shows them, they
// go to standard error.
//
// PORTIO_DEVICE names one device to use; PORTIO_BAUD the speed of a serial
// one. PORTIO_TRACE names a regular file to which every write that reached
// its device is appended as one line:
// "<monotonic microseconds> <address> <value>".
//
// Nothing is opened while the library loads: a claim or an open under the
// loader's lock could wait for a thread that needs that lock. The first
// Out32, Inp32 or IsInpOutDriverOpen reads the three variables and opens the
// devices and the trace. Every IsInpOutDriverOpen (which the modules make at
// every call, and lptStrobe and lptHold again after their write) reads them
// again: a changed PORTIO_DEVICE closes the old device and opens the new one,
// a changed PORTIO_BAUD does so for a serial line only, a changed
// PORTIO_TRACE opens the new trace file, and a device that has gone (a box
// unplugged) or stalled (a box that stopped reading) makes the driver report
// closed, its line kept among the reasons, until a later call finds a device
// that answers. Out32 and Inp32 use what is open; a write that does not
// arrive is told once.
//
// A device whose state must outlive a call (a claimed parallel port, whose
// control register the kernel resets at every claim; a serial line, whose
// opening resets many boxes) makes the library take a reference on itself
// that is never given back: it stays loaded, and the device open, until the
// process ends, whatever the modules load and release. Otherwise the devices
// and the trace close when the last reference goes. (The modules' own
// references: docs/internals.md, "Who holds the driver library".)
#ifndef _WIN32
#include <pthread.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "host/port_driver.h"
#include "port/driver/driver_report.h"
#include "port/driver/driver_system.h"
#include "port/driver/serial_port.h"

namespace {

struct Settings {
  std::string device, baud, trace;
};

std::string environment_or(const char* name, const char* fallback) {
  const std::string value = portio::environment_variable(name);
  return value.empty() ? fallback : value;
}

Settings current_settings() {
  return {environment_or("PORTIO_DEVICE", ""), environment_or("PORTIO_BAUD", portio::default_baud),
          environment_or("PORTIO_TRACE", "")};
}

// The driver's state, guarded by `driver_lock`: every entry point takes it,
// so writes from the host's thread and from pulse workers come one at a time.
// No call waits without a bound under it: a serial write waits at most its
// bound, and the trace file never waits.
//
// Real-time pulse workers take it, and so does the host's thread at normal
// priority: priority inheritance lifts a preempted holder to the waiting
// worker's priority, so a worker never waits on threads of middle priority.
#ifndef _WIN32
class DriverLock {
 public:
  DriverLock() {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    // A system without priority inheritance gets a plain mutex.
    if (pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT) != 0 ||
        pthread_mutex_init(&mutex_, &attributes) != 0)
      pthread_mutex_init(&mutex_, nullptr);
    pthread_mutexattr_destroy(&attributes);
  }
  // Never destroyed, like `torn_down`: a call that comes after the library's
  // teardown still finds both.
  void lock() { pthread_mutex_lock(&mutex_); }
  void unlock() { pthread_mutex_unlock(&mutex_); }

 private:
  pthread_mutex_t mutex_;
};
#else
// Windows has no priority-inheriting mutex (docs/internals.md, Priorities):
// a plain one, whose holder only ever writes one byte within its bound. Never
// destroyed either: its destructor does nothing.
using DriverLock = std::mutex;
#endif
DriverLock driver_lock;
bool torn_down = false;  // the state below is gone: every entry point reports closed

bool chosen = false;  // the ports were chosen at least once
Settings in_use;      // what the ports and the trace were opened with
// Both go with the library (or at exit): the ports released, the trace closed.
std::unique_ptr<portio::Ports> ports;
portio::TraceFile trace;
std::vector<std::string> refused_traces;  // each told once
portio::DriverReport report;

// Built after the state above, so destroyed before it: from then on the
// entry points report closed instead of touching it. At process exit a
// caller's own teardown may still write (a pulse writer ending its pulses in
// a static destructor of a library loaded before this one).
struct Teardown {
  ~Teardown() {
    std::lock_guard<DriverLock> guard(driver_lock);
    torn_down = true;
  }
} teardown;

constexpr char trace_fix[] =
    "PORTIO_TRACE must name a regular file that you may write, in a folder that exists; the port writes go on "
    "without a trace";

// Only a regular file: a FIFO or a device could make the opening or any
// traced write wait for a reader.
void open_trace(const std::string& path) {
  trace.close();
  if (path.empty()) return;
  // Told once per path: the library stays loaded to remember it, since the
  // modules load it afresh at every call.
  const auto refused = [&](std::string line) {
    if (std::find(refused_traces.begin(), refused_traces.end(), path) != refused_traces.end()) return;
    refused_traces.push_back(path);
    portio::keep_library_loaded();
    report.notice(std::move(line));
  };
  const portio::TraceFile::Opening opening = trace.open(path);
  if (opening.not_regular)
    refused(portio::device_failure("use", path + " as the trace file",
                                   "it is not a regular file (a FIFO, a device or a folder)", trace_fix));
  else if (!opening.reason.empty())
    refused(portio::device_failure("open the trace file", path, opening.reason, trace_fix));
}

void open_ports(const Settings& wanted) {
  ports.reset();  // first, so that a port released here may be claimed again
  portio::ChosenPorts chosen_ports = portio::open_system_ports(wanted.device, wanted.baud);
  if (chosen_ports.ports.needs_library_kept_loaded()) portio::keep_library_loaded();
  ports = std::make_unique<portio::Ports>(std::move(chosen_ports.ports));
  if (ports->empty())
    report.closed(std::move(chosen_ports.failures));
  else
    report.opened();
}

// Brings the devices in line with the variables; true when the ports answer.
// A device that has gone is opened afresh; one that stalled stays open, the
// driver closed until it answers again. A new PORTIO_BAUD concerns only a
// serial line: a claimed parallel port stays claimed, its registers as they
// are.
bool refresh_locked() {
  try {
    const Settings wanted = current_settings();
    if (!chosen || wanted.trace != in_use.trace) open_trace(wanted.trace);
    const portio::Loss loss = ports ? ports->loss() : portio::Loss{};
    if (!loss.line.empty()) report.device_lost(loss.line);
    const bool baud_changed = wanted.baud != in_use.baud && ports && ports->uses_baud();
    if (!chosen || wanted.device != in_use.device || baud_changed || (!loss.line.empty() && !loss.stalled) ||
        !ports || ports->empty())
      open_ports(wanted);
    else if (loss.stalled)
      report.closed({});
    else
      report.opened();
    in_use = wanted;
    chosen = true;
  } catch (const std::exception& error) {
    // Nothing escapes into the host; the driver reports closed.
    ports.reset();
    try {
      report.closed({std::string("portio: ") + error.what()});
    } catch (const std::exception&) {
    }
  }
  return report.is_open();
}

void choose_once_locked() {
  if (!chosen) refresh_locked();
}

void trace_write(std::uint16_t address, std::uint8_t value) {
  char line[64];
  const int length = std::snprintf(line, sizeof line, "%lld %u %u\n", portio::monotonic_microseconds(),
                                   unsigned{address}, unsigned{value});
  trace.append(line, static_cast<std::size_t>(length));
}

std::int32_t write_locked(std::uint16_t address, std::uint16_t value) {
  const auto byte = static_cast<std::uint8_t>(value);
  choose_once_locked();
  if (!ports || ports->empty()) return port_driver::write_closed;
  switch (ports->write(address, byte)) {
    case portio::WriteOutcome::done:
      if (trace.is_open()) trace_write(address, byte);
      return port_driver::write_done;
    case portio::WriteOutcome::not_served: return port_driver::write_not_served;
    case portio::WriteOutcome::failed: break;
  }
  // Closed from here, so that PortioReason gives the device's line to a
  // caller that asks right after its write (a pulse worker recording a lost
  // reset); the next IsInpOutDriverOpen looks again (a stalled box may have
  // taken bytes since).
  try {
    if (const std::string line = ports->loss().line; !line.empty()) {
      report.device_lost(line);
      report.closed({});
    }
  } catch (const std::exception&) {
  }
  return port_driver::write_lost;
}

// Runs `call` under the driver lock, or gives `after_teardown` once the
// library's state is gone.
template <typename Call>
auto locked(decltype(std::declval<Call>()()) after_teardown, Call call) {
  std::lock_guard<DriverLock> guard(driver_lock);
  return torn_down ? after_teardown : call();
}

constexpr char torn_down_line[] =
    "portio: the driver library has ended (the process is exiting); nothing more is written to any port";

}  // namespace

PORTIO_EXPORT void PORT_DRIVER_CALL Out32(std::uint16_t address, std::uint16_t value) {
  locked(port_driver::write_closed, [&] { return write_locked(address, value); });
}

// Out32's write, saying what became of the byte: write_done (it reached its
// device, and the trace has it), write_not_served (no open device answers at
// the address), write_lost (the device failed, or a serial line did not send
// the byte within its bound; IsInpOutDriverOpen now reports closed with the
// device's line among the reasons) or write_closed (no device is open, or the
// library has ended). Nothing is written but in the first case.
PORTIO_EXPORT std::int32_t PORT_DRIVER_CALL PortioWrite(std::uint16_t address, std::uint16_t value) {
  return locked(port_driver::write_closed, [&] { return write_locked(address, value); });
}

PORTIO_EXPORT std::uint16_t PORT_DRIVER_CALL Inp32(std::uint16_t address) {
  return locked(std::uint16_t{0}, [&] {
    choose_once_locked();
    return ports ? ports->read(address) : std::uint16_t{0};
  });
}

PORTIO_EXPORT std::int32_t PORT_DRIVER_CALL IsInpOutDriverOpen() {
  return locked(std::int32_t{0}, [] { return refresh_locked() ? 1 : 0; });
}

namespace {

// Copies `text` as PortioReason and PortioDescribe promise: at most
// `capacity` - 1 bytes and a terminating zero; returns its whole length.
std::size_t copy_out(const std::string& text, char* buffer, std::size_t capacity) {
  if (capacity > 0) {
    const std::size_t copied = std::min(text.size(), capacity - 1);
    std::memcpy(buffer, text.data(), copied);
    buffer[copied] = '\0';
  }
  return text.size();
}

}  // namespace

// The lines for the user, one per line: while the driver is closed, why
// (a reason already told, unchanged, in its short form); then what the
// caller has not yet been told (a trace file refused).
// - PortioReason(nullptr, 0) (any call without a buffer) tells nothing and
//   returns 0: it says that the caller shows the lines, so the driver stops
//   writing them to standard error. A binding makes it before its first
//   other call.
// - With a buffer and no room, it returns the lines' length and tells
//   nothing.
// - Otherwise it copies at most `capacity` - 1 bytes and a terminating zero
//   and returns the whole length; the lines are then told (and the caller
//   shows them from now on).
// After the library's teardown the one line says so.
PORTIO_EXPORT std::size_t PORT_DRIVER_CALL PortioReason(char* text, std::size_t capacity) {
  std::lock_guard<DriverLock> guard(driver_lock);
  if (torn_down) return text ? copy_out(torn_down_line, text, capacity) : 0;
  if (!text) {
    report.caller_shows_lines();
    return 0;
  }
  try {
    const std::size_t length = copy_out(report.lines(), text, capacity);
    if (capacity > 0) {
      report.caller_shows_lines();
      report.told();
    }
    return length;
  } catch (const std::exception&) {
    if (capacity > 0) text[0] = '\0';
    return 0;
  }
}

// The device that serves `address`, "<kind> <device>" (parallel, serial,
// direct or port-space), copied as PortioReason copies; empty when no open
// device serves it. Chooses the devices if no call has yet.
PORTIO_EXPORT std::size_t PORT_DRIVER_CALL PortioDescribe(std::uint16_t address, char* text, std::size_t capacity) {
  std::lock_guard<DriverLock> guard(driver_lock);
  if (torn_down) return copy_out({}, text, capacity);
  try {
    choose_once_locked();
    return copy_out(ports ? ports->describe(address) : std::string(), text, capacity);
  } catch (const std::exception&) {
    return copy_out({}, text, capacity);
  }
}

// The exports have the types the modules call them through.
static_assert(std::is_same_v<decltype(&Out32), port_driver::out32_entry>);
static_assert(std::is_same_v<decltype(&Inp32), port_driver::inp32_entry>);
static_assert(std::is_same_v<decltype(&IsInpOutDriverOpen), port_driver::is_open_entry>);
static_assert(std::is_same_v<decltype(&PortioReason), port_driver::reason_entry>);
static_assert(std::is_same_v<decltype(&PortioWrite), port_driver::write_entry>);
static_assert(std::is_same_v<decltype(&PortioDescribe), port_driver::describe_entry>);
