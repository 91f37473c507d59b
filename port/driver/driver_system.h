// What the driver library (portio.cpp) needs of its system, implemented once
// for each: driver_system_linux.cpp and driver_system_windows.cpp. The rest
// of the library, and its behaviour, is the same on both.
#ifndef PORT_DRIVER_DRIVER_SYSTEM_H
#define PORT_DRIVER_DRIVER_SYSTEM_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "port/driver/ports.h"

#ifdef _WIN32
#define PORTIO_EXPORT extern "C" __declspec(dllexport)
#else
#define PORTIO_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace portio {

// The variable's value; empty when it is not set.
std::string environment_variable(const char* name);

// Opens what PORTIO_DEVICE names (`device`; empty when not set), or without
// it what the system offers; `baud` is PORTIO_BAUD's text.
ChosenPorts open_system_ports(const std::string& device, const std::string& baud);

// Takes a second reference on the library that is never given back: it
// stays loaded until the process ends.
void keep_library_loaded();

// For the trace's lines: a clock that never goes back.
long long monotonic_microseconds();

// The trace file, opened for appending without waiting for anything: only a
// regular file, since a FIFO or a device could make the opening or any write
// wait for a reader.
class TraceFile {
 public:
  struct Opening {
    bool not_regular = false;  // refused: a FIFO, a device or a folder
    std::string reason;        // the system's reason it did not open; empty when it did
  };
  TraceFile() = default;
  ~TraceFile() { close(); }
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;

  // Closes the file held, then opens `path`.
  Opening open(const std::string& path);
  void close();
  bool is_open() const { return handle_ != closed; }
  // One line in one write, so that lines from concurrent writers stay whole;
  // a line that cannot be written is no failure of the port write.
  void append(const char* line, std::size_t length);

 private:
  static constexpr std::intptr_t closed = -1;
  std::intptr_t handle_ = closed;  // the system's descriptor or handle
};

}  // namespace portio

#endif
