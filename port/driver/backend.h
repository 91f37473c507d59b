// What every way of reaching the ports offers the driver library: a set of
// addresses it answers at, a byte written, a byte read. A backend that could
// not open its device is never made; the opening function returns one line
// for the user instead, saying what to do about it.
#ifndef PORT_DRIVER_BACKEND_H
#define PORT_DRIVER_BACKEND_H

#include <cstdint>
#include <memory>
#include <string>

namespace portio {

class PortBackend {
 public:
  virtual ~PortBackend() = default;
  virtual bool serves(std::uint16_t address) const = 0;
  // Called only with addresses the backend serves, from several threads at
  // once. True when the byte reached the device.
  virtual bool write(std::uint16_t address, std::uint8_t value) = 0;
  virtual std::uint8_t read(std::uint16_t address) = 0;
  // True when the backend's state must outlive one module call, so the
  // library must stay loaded until the process ends.
  virtual bool needs_library_kept_loaded() const { return false; }
};

// A backend, or (when it is null) the line that tells the user why not.
struct OpenedBackend {
  std::unique_ptr<PortBackend> backend;
  std::string failure;
};

// "portio: cannot <action> <device>: <reason>. Fix: <fix>": one line, with
// the system's text for the error number.
std::string device_failure(const std::string& action, const std::string& device, int error,
                           const std::string& fix);

}  // namespace portio

#endif
