/*
 * Plays the kernel's side in memory, so a test can check the exact order of operations without
 * hardware. open hands out a descriptor, which then keys the device name, the registers and the
 * exclusive mark for ioctl and close.
 */
#include "tests/driver/fake_parport.h"

#include <linux/ppdev.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace driver_test {

int FakeParport::open(const std::string& device) {
  const auto error = open_errors.find(device);
  if (error != open_errors.end() && error->second != 0) {
    log.push_back("open " + device + " failed");
    // Negated, to stay apart from descriptors, which start at 3; ioctl gives its errors positive.
    // A refused open uses up no descriptor.
    return -error->second;
  }
  const int descriptor = next_descriptor_++;
  open_devices_[descriptor] = device;
  registers[descriptor] = {};
  log.push_back("open " + device + " = " + std::to_string(descriptor));
  return descriptor;
}

int FakeParport::ioctl(int descriptor, unsigned long request, unsigned char* byte) {
  // A descriptor that is not open leaves no line in the log.
  if (!open_devices_.count(descriptor)) return EBADF;
  Registers& port = registers[descriptor];
  const std::string on = " " + std::to_string(descriptor);
  switch (request) {
    case PPCLAIM: {
      log.push_back("PPCLAIM" + on);
      const std::string& device = open_devices_[descriptor];
      // Without an earlier PPEXCL on this descriptor, other registered devices do not matter and
      // claim_errors alone decides.
      if (exclusive_.count(descriptor) && others_registered.count(device)) {
        if (on_exclusive_refused) on_exclusive_refused();
        return ENXIO;
      }
      const auto error = claim_errors.find(device);
      return error == claim_errors.end() ? 0 : error->second;
    }
    // The mark outlasts PPRELEASE and goes only at close.
    case PPEXCL: log.push_back("PPEXCL" + on); exclusive_.insert(descriptor); return 0;
    case PPRELEASE: log.push_back("PPRELEASE" + on); return 0;
    case PPWDATA: port.data = *byte; log.push_back("PPWDATA" + on + " " + std::to_string(*byte)); return 0;
    case PPWCONTROL: port.control = *byte; log.push_back("PPWCONTROL" + on + " " + std::to_string(*byte)); return 0;
    case PPRDATA: *byte = port.data; log.push_back("PPRDATA" + on); return 0;
    case PPRSTATUS: *byte = port.status; log.push_back("PPRSTATUS" + on); return 0;
    case PPRCONTROL: *byte = port.control; log.push_back("PPRCONTROL" + on); return 0;
    default: log.push_back("unexpected request" + on); return ENOTTY;
  }
}

void FakeParport::close(int descriptor) {
  // The registers entry stays, so a test can still read the last values after the close.
  open_devices_.erase(descriptor);
  exclusive_.erase(descriptor);
  log.push_back("close " + std::to_string(descriptor));
}

}  // namespace driver_test
