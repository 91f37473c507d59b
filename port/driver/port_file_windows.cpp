// The simulated port space on Windows: a plain 64 KiB file, one byte per
// address (see port_file.h). There is no direct port file here.
#include <windows.h>

#include <utility>

#include "port/driver/port_file.h"
#include "port/driver/windows_reason.h"

namespace portio {
namespace {

class PortSpaceFile final : public PortBackend {
 public:
  PortSpaceFile(HANDLE file, std::string path) : file_(file), path_(std::move(path)) {}
  ~PortSpaceFile() override { CloseHandle(file_); }
  PortSpaceFile(const PortSpaceFile&) = delete;
  PortSpaceFile& operator=(const PortSpaceFile&) = delete;

  bool serves(std::uint16_t) const override { return true; }
  std::string describe() const override { return "port-space " + path_; }
  bool write(std::uint16_t address, std::uint8_t value) override {
    OVERLAPPED at = at_address(address);
    DWORD written = 0;
    if (WriteFile(file_, &value, 1, &written, &at) && written == 1) return true;
    if (lost_.empty()) lost_ = lost_device(path_, windows_reason(GetLastError()));
    return false;
  }
  std::uint8_t read(std::uint16_t address) override {
    OVERLAPPED at = at_address(address);
    std::uint8_t value = 0;
    DWORD count = 0;
    return ReadFile(file_, &value, 1, &count, &at) && count == 1 ? value : 0;
  }

 private:
  // On a handle opened for plain (synchronous) I/O, the offset of one call.
  static OVERLAPPED at_address(std::uint16_t address) {
    OVERLAPPED at{};
    at.Offset = address;
    return at;
  }
  const HANDLE file_;
  const std::string path_;
};

}  // namespace

// Shared with every other opener, deletion included: a simulation that ends
// removes its file while the library may still hold it. No loopback plug
// here: the wiring self-test's plug is the Linux library's.
OpenedBackend open_port_space(const std::string& path, const std::string& fix, const std::string&) {
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {nullptr, device_failure("open", path, windows_reason(GetLastError()), fix)};
  LARGE_INTEGER size{};
  if (GetFileSizeEx(file, &size) && size.QuadPart != port_space_size) {
    CloseHandle(file);
    return {nullptr, not_a_port_space(path, size.QuadPart)};
  }
  return {std::make_unique<PortSpaceFile>(file, path), {}};
}

}  // namespace portio
