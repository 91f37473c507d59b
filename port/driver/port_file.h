// Ports as bytes of a file, one at the port's offset: /dev/port reaches the
// real I/O ports (root only), and a plain 64 KiB file stands for the port
// space so that the modules run without hardware.
#ifndef PORT_DRIVER_PORT_FILE_H
#define PORT_DRIVER_PORT_FILE_H

#include <string>

#include "port/driver/backend.h"

namespace portio {

inline constexpr long long port_space_size = 65536;

// `fix` is the advice given when the file cannot be opened.
OpenedBackend open_port_file(const std::string& path, const std::string& fix);

// A regular file standing for the port space, refused unless it holds one
// byte for each address (a user's file named by mistake stays as it is).
// `loopback` (PORTIO_LOOPBACK, for tests of the wiring self-test) puts a
// loopback plug on one port: "888 2-15 3-13 15+13 12=0" makes the status
// register at 889 read the data register at 888 through wires from data to
// status pins, with status pins shorted together and pins stuck low or high.
OpenedBackend open_port_space(const std::string& path, const std::string& fix, const std::string& loopback = {});

// The line for a file of `size` bytes named as the port space.
inline std::string not_a_port_space(const std::string& path, long long size) {
  return device_failure("use", path,
                        "it holds " + std::to_string(size) + " bytes, not the " + std::to_string(port_space_size) +
                            " of a port space",
                        "PORTIO_DEVICE names a file that is not a port space, which was left unchanged; "
                        "make one with head -c 65536 /dev/zero > ports");
}

}  // namespace portio

#endif
