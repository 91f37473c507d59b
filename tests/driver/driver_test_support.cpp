/*
 * Gives driver tests real files and a real pseudo-terminal, so the code under test goes through
 * ordinary system calls. ScratchFolder::write makes the files, port space and parport listing
 * included, and they go with the folder object. file_byte and arrived then read back what a write
 * left behind.
 */
#include "tests/driver/driver_test_support.h"

#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace driver_test {

ScratchFolder::ScratchFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "portio-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  // With an error_code, a removal that fails does not throw out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string ScratchFolder::write(const std::string& name, const std::string& text) const {
  const std::filesystem::path file = std::filesystem::path(path_) / name;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
  return file.string();
}

std::string ScratchFolder::port_space(const std::string& name) const {
  // One byte per 16-bit address, 0 to 65535, so file_byte can read at every offset.
  return write(name, std::string(65536, '\0'));
}

std::uint8_t file_byte(const std::string& path, std::uint16_t offset) {
  std::ifstream file(path, std::ios::binary);
  file.seekg(offset);
  // Past the end, or without a file, get() gives EOF (-1), which the cast turns into 255.
  return static_cast<std::uint8_t>(file.get());
}

PseudoTerminal::PseudoTerminal() {
  char name[256];
  if (openpty(&controller_, &terminal_, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
  name_ = name;
}

PseudoTerminal::~PseudoTerminal() {
  close(controller_);
  close(terminal_);
}

std::vector<std::uint8_t> PseudoTerminal::arrived(int wait_ms) const {
  std::vector<std::uint8_t> bytes;
  pollfd readable{controller_, POLLIN, 0};
  // The wait starts again after each chunk; with 0 only bytes already queued are taken. A later
  // call does not see them again.
  while (poll(&readable, 1, wait_ms) == 1 && (readable.revents & POLLIN)) {
    std::uint8_t chunk[256];
    const ssize_t count = read(controller_, chunk, sizeof chunk);
    if (count <= 0) break;
    bytes.insert(bytes.end(), chunk, chunk + count);
  }
  return bytes;
}

::testing::AssertionResult tells_the_user(const std::string& failure, const std::string& device, int error,
                                          const std::string& fix) {
  // Checked first, since parts spread over two lines would pass the search below.
  if (failure.find('\n') != std::string::npos) return ::testing::AssertionFailure() << "more than one line: " << failure;
  for (const std::string& part : {device, std::string(error ? std::strerror(error) : ""), fix})
    if (failure.find(part) == std::string::npos)
      return ::testing::AssertionFailure() << '"' << failure << "\" lacks \"" << part << '"';
  return ::testing::AssertionSuccess();
}

void write_parport_listing(const ScratchFolder& folder, const std::string& listing) {
  // The second number is the first plus 1024: 888 + 1024 = 1912.
  folder.write(listing + "/parport0/base-addr", "888\t1912\n");
  folder.write(listing + "/parport1/base-addr", "632\t1656\n");
  folder.write(listing + "/parport2/base-addr", "53264\n");
  folder.write(listing + "/default/timeslice", "200\n");
}

}  // namespace driver_test
