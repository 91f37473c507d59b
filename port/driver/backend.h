// What every way of reaching the ports offers the driver library: a set of
// addresses it answers at, a byte written, a byte read, and whether its
// device is still there. A backend that could not open its device is never
// made; the opening function returns one line for the user instead, saying
// what to do about it.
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
  // "<kind> <device>", the kind one of parallel, serial, direct, port-space.
  virtual std::string describe() const = 0;
  // Called only with addresses the backend serves, one call at a time (the
  // driver library serialises them). True when the byte reached the device;
  // a write that fails marks the device lost.
  virtual bool write(std::uint16_t address, std::uint8_t value) = 0;
  virtual std::uint8_t read(std::uint16_t address) = 0;
  // True when the backend's state must outlive one module call, so the
  // library must stay loaded until the process ends.
  virtual bool needs_library_kept_loaded() const { return false; }
  // True for a serial line, whose speed PORTIO_BAUD sets: only such a
  // backend is opened afresh when the speed changes.
  virtual bool uses_baud() const { return false; }
  // Empty while the device answers; once it has gone (a write failed, the
  // line was hung up) or stalled, the line that tells the user, naming the
  // device and the system's reason.
  virtual std::string lost() { return lost_; }
  // True while lost() reports a device that is still there but takes no
  // bytes in time (a box that stopped reading): it answers again by itself
  // once it does, and opening it afresh would not help.
  virtual bool stalled() const { return false; }

 protected:
  std::string lost_;
};

// A backend, or (when it is null) the line that tells the user why not.
struct OpenedBackend {
  std::unique_ptr<PortBackend> backend;
  std::string failure;
  int error = 0;  // the system's error number behind the failure, where one is known
};

// "portio: cannot <action> <device>: <reason>. Fix: <fix>": one line, with
// the system's text for the error number, or the reason given as text.
std::string device_failure(const std::string& action, const std::string& device, int error,
                           const std::string& fix);
std::string device_failure(const std::string& action, const std::string& device, const std::string& reason,
                           const std::string& fix);

// The line for a device whose write failed with `error`, or with the
// system's `reason`.
std::string lost_device(const std::string& device, int error);
std::string lost_device(const std::string& device, const std::string& reason);

// The line for a serial line that took no byte within `bound_ms`.
std::string stalled_device(const std::string& device, long long bound_ms);

}  // namespace portio

#endif
