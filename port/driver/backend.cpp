#include "port/driver/backend.h"

#include <cstring>

namespace portio {

std::string device_failure(const std::string& action, const std::string& device, int error,
                           const std::string& fix) {
  return "portio: cannot " + action + " " + device + ": " + std::strerror(error) + ". Fix: " + fix;
}

}  // namespace portio
