/*
 * Builds the one-line messages that tell the user why a device cannot be used. The overloads that
 * take an error number turn it into the system's text and hand on to those that take text, so
 * every message passes through one concatenation and keeps one shape.
 */
#include "port/driver/backend.h"

#include <cstring>

namespace portio {

std::string device_failure(const std::string& action, const std::string& device, int error,
                           const std::string& fix) {
  return device_failure(action, device, std::string(std::strerror(error)), fix);
}

std::string device_failure(const std::string& action, const std::string& device, const std::string& reason,
                           const std::string& fix) {
  // short_form in driver_report.cpp cuts the line at ". Fix: ", so a change to this separator has
  // to be made there as well.
  return "portio: cannot " + action + " " + device + ": " + reason + ". Fix: " + fix;
}

std::string lost_device(const std::string& device, int error) {
  return lost_device(device, std::string(std::strerror(error)));
}

std::string lost_device(const std::string& device, const std::string& reason) {
  return device_failure("write to", device, reason,
                        "the device went away (unplugged, or its driver let go of it): plug it back in; "
                        "the next port call opens it again");
}

std::string stalled_device(const std::string& device, long long bound_ms) {
  return device_failure("write to", device,
                        "it took no byte within " + std::to_string(bound_ms) +
                            " ms (the box stopped reading: its firmware hung, or another program holds its other end)",
                        "reset the box or plug it in again; the port calls fail at once until it takes bytes, "
                        "then work again");
}

}  // namespace portio
