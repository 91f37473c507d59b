// A recording stand-in for the kernel's ppdev devices: it logs every
// operation as one line, keeps three registers per open device, and fails
// opens and claims as told. Like the kernel, it refuses an exclusive claim
// (PPEXCL, then PPCLAIM) with ENXIO while another device is registered on
// the port.
#ifndef TESTS_DRIVER_FAKE_PARPORT_H
#define TESTS_DRIVER_FAKE_PARPORT_H

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "port/driver/ppdev_port.h"

namespace driver_test {

class FakeParport final : public portio::ParportOperations {
 public:
  int open(const std::string& device) override;
  int ioctl(int descriptor, unsigned long request, unsigned char* byte) override;
  void close(int descriptor) override;

  // What the next opens of a device give: an error number, or 0 to open.
  std::map<std::string, int> open_errors;
  // What PPCLAIM gives on a device, as an error number (0: claimed).
  std::map<std::string, int> claim_errors;
  // Devices with another device (the printer driver) registered on them.
  std::set<std::string> others_registered;
  // Called when an exclusive claim has been refused for that reason.
  std::function<void()> on_exclusive_refused;
  // Lines such as "open /dev/parport0 = 3", "PPEXCL 3", "PPCLAIM 3", "PPWDATA 3 255",
  // "PPRSTATUS 3", "PPRELEASE 3", "close 3".
  std::vector<std::string> log;

  struct Registers {
    unsigned char data = 0, status = 0x78, control = 0x0c;
  };
  std::map<int, Registers> registers;  // by descriptor

 private:
  std::map<int, std::string> open_devices_;
  std::set<int> exclusive_;  // descriptors marked by PPEXCL
  int next_descriptor_ = 3;
};

}  // namespace driver_test

#endif
