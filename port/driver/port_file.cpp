#include "port/driver/port_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace portio {
namespace {

class PortFile final : public PortBackend {
 public:
  explicit PortFile(int descriptor) : descriptor_(descriptor) {}
  ~PortFile() override { close(descriptor_); }
  PortFile(const PortFile&) = delete;
  PortFile& operator=(const PortFile&) = delete;

  bool serves(std::uint16_t) const override { return true; }
  bool write(std::uint16_t address, std::uint8_t value) override {
    return pwrite(descriptor_, &value, 1, address) == 1;
  }
  std::uint8_t read(std::uint16_t address) override {
    std::uint8_t value = 0;
    return pread(descriptor_, &value, 1, address) == 1 ? value : 0;
  }

 private:
  const int descriptor_;
};

}  // namespace

OpenedBackend open_port_file(const std::string& path, const std::string& fix) {
  const int descriptor = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (descriptor < 0) return {nullptr, device_failure("open", path, errno, fix)};
  return {std::make_unique<PortFile>(descriptor), {}};
}

}  // namespace portio
