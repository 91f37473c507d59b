// What the driver library's tests share: a scratch folder, a pseudo-terminal
// pair standing for a trigger box, and the fake listing of parallel ports.
#ifndef TESTS_DRIVER_DRIVER_TEST_SUPPORT_H
#define TESTS_DRIVER_DRIVER_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace driver_test {

// A fresh folder under the temporary directory, removed with its contents.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& path() const { return path_; }
  // Writes `text` to the file `name` (folders created), returns its path.
  std::string write(const std::string& name, const std::string& text) const;
  // A 64 KiB file of zeros, as the simulated port space.
  std::string port_space(const std::string& name) const;

 private:
  std::string path_;
};

std::uint8_t file_byte(const std::string& path, std::uint16_t offset);

// A pseudo-terminal pair: the library opens the terminal side by its name,
// the test reads what arrives at the other side.
class PseudoTerminal {
 public:
  PseudoTerminal();
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;
  const std::string& terminal_name() const { return name_; }
  int controller() const { return controller_; }
  int terminal() const { return terminal_; }
  // The bytes that arrive within `wait_ms` of the last one (or of the call).
  std::vector<std::uint8_t> arrived(int wait_ms = 200) const;

 private:
  int controller_ = -1, terminal_ = -1;
  std::string name_;
};

// Whether `failure` is the one line a user needs: the device, the system's
// text for `error` (unless 0), and (part of) the fix.
::testing::AssertionResult tells_the_user(const std::string& failure, const std::string& device, int error,
                                          const std::string& fix);

// The kernel's parallel-port listing as /proc/sys/dev/parport shows it:
// parport0 at 888 and parport1 at 632 with their ECP registers, a PCIe card
// at 0xd010 as parport2 without, and the listing's "default" folder.
void write_parport_listing(const ScratchFolder& folder, const std::string& listing);

}  // namespace driver_test

#endif
