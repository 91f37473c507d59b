// The driver library's system calls on Linux (see driver_system.h).
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "port/driver/choose_backend.h"
#include "port/driver/driver_system.h"

namespace portio {

std::string environment_variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

ChosenPorts open_system_ports(const std::string& device, const std::string& baud) {
  // The other settings take their defaults afresh on each call, so a changed PORTIO_LOOPBACK is
  // picked up here.
  DriverSettings settings;
  settings.device = device;
  settings.baud = baud;
  return choose_ports(settings);
}

void keep_library_loaded() {
  static bool kept_loaded = false;
  Dl_info library{};
  // dladdr finds the path of the library that holds this very function. The handle from dlopen is
  // not kept, since nothing will close it, and the flag is set only on success, so a failed
  // attempt is made again at the next call.
  if (!kept_loaded && dladdr(reinterpret_cast<void*>(&keep_library_loaded), &library) && library.dli_fname)
    kept_loaded = dlopen(library.dli_fname, RTLD_NOW | RTLD_NODELETE) != nullptr;
}

long long monotonic_microseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // For example, 2 s and 5999 ns give 2000005: the nanoseconds are cut, not rounded.
  return now.tv_sec * 1000000LL + now.tv_nsec / 1000;
}

// Opened without waiting, and looked at again once open, in case the name
// changed hands in between.
TraceFile::Opening TraceFile::open(const std::string& path) {
  close();
  struct stat status {};
  // A missing file fails stat and goes on to be created below.
  if (stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) return {true, {}};
  // O_NONBLOCK matters if the name became a FIFO after the check above; O_NOCTTY keeps a terminal
  // from becoming the process's controlling one.
  const int descriptor =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
  if (descriptor < 0) return {false, std::strerror(errno)};
  if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(descriptor);
    return {true, {}};
  }
  handle_ = descriptor;
  return {};
}

void TraceFile::close() {
  if (is_open()) ::close(static_cast<int>(handle_));
  // Resetting the handle makes a second close harmless, as when the destructor runs after close().
  handle_ = closed;
}

// O_APPEND keeps lines from concurrent writers whole.
void TraceFile::append(const char* line, std::size_t length) {
  [[maybe_unused]] const ssize_t written = write(static_cast<int>(handle_), line, length);
}

}  // namespace portio
