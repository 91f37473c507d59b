#include "port/driver/port_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace portio {
namespace {

class PortFile final : public PortBackend {
 public:
  PortFile(int descriptor, std::string path) : descriptor_(descriptor), path_(std::move(path)) {}
  ~PortFile() override { close(descriptor_); }
  PortFile(const PortFile&) = delete;
  PortFile& operator=(const PortFile&) = delete;

  bool serves(std::uint16_t) const override { return true; }
  bool write(std::uint16_t address, std::uint8_t value) override {
    if (pwrite(descriptor_, &value, 1, address) == 1) return true;
    if (lost_.empty()) lost_ = lost_device(path_, errno);
    return false;
  }
  std::uint8_t read(std::uint16_t address) override {
    std::uint8_t value = 0;
    return pread(descriptor_, &value, 1, address) == 1 ? value : 0;
  }

 private:
  const int descriptor_;
  const std::string path_;
};

}  // namespace

OpenedBackend open_port_file(const std::string& path, const std::string& fix) {
  const int descriptor = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (descriptor < 0) {
    const int error = errno;
    return {nullptr, device_failure("open", path, error, fix), error};
  }
  return {std::make_unique<PortFile>(descriptor, path), {}};
}

OpenedBackend open_port_space(const std::string& path, const std::string& fix) {
  OpenedBackend opened = open_port_file(path, fix);
  struct stat status {};
  if (opened.backend && stat(path.c_str(), &status) == 0 && status.st_size != port_space_size)
    return {nullptr, not_a_port_space(path, status.st_size)};
  return opened;
}

}  // namespace portio
