// Parallel ports through the kernel's ppdev devices (/dev/parportN), which
// members of the lp group may open without root. A port answers at its base
// address (data register), base + 1 (status) and base + 2 (control), and is
// claimed for as long as its backend lives, which is the rest of the session.
#ifndef PORT_DRIVER_PPDEV_PORT_H
#define PORT_DRIVER_PPDEV_PORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "port/driver/backend.h"

namespace portio {

// The device operations the backend needs, so that tests can put a recording
// fake in the kernel's place.
class ParportOperations {
 public:
  virtual ~ParportOperations() = default;
  // A descriptor, or minus the error number.
  virtual int open(const std::string& device) = 0;
  // 0, or the error number. `byte` is the register value the request reads
  // or writes; claim and release take none.
  virtual int ioctl(int descriptor, unsigned long request, unsigned char* byte) = 0;
  virtual void close(int descriptor) = 0;
};

ParportOperations& kernel_parport_operations();

struct ListedParport {
  int number;  // N of parportN
  std::uint16_t base;
};

// The kernel's parallel-port listing: a folder parportN per port, whose
// base-addr file starts with the base address in decimal. Ports in number
// order; bases beyond 16-bit addresses are left out.
std::vector<ListedParport> read_parport_listing(const std::string& listing_folder);

// N for a device named parportN (/dev/parport1 gives 1), otherwise -1.
int parport_number(const std::string& device);

// The kernel's file that names the device holding port N's claim.
std::string active_file_of(const std::string& listing_folder, int number);

// Opens the port at `device` and claims it, never waiting: a port held by
// another program (as `active_file` shows) is refused. The claim is for this
// process alone, unless another device (the printer driver) is registered on
// the idle port: then it is shared with that device, which cannot use the
// port until the claim goes. The backend releases and closes it when
// destroyed.
OpenedBackend open_parport(ParportOperations& operations, const std::string& device, std::uint16_t base,
                           const std::string& active_file);

}  // namespace portio

#endif
