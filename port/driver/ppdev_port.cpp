#include "port/driver/ppdev_port.h"

#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>

namespace portio {
namespace {

constexpr std::uint16_t data_offset = 0, status_offset = 1, control_offset = 2;

class KernelParportOperations final : public ParportOperations {
 public:
  int open(const std::string& device) override {
    const int descriptor = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
    return descriptor >= 0 ? descriptor : -errno;
  }
  int ioctl(int descriptor, unsigned long request, unsigned char* byte) override {
    return ::ioctl(descriptor, request, byte) == 0 ? 0 : errno;
  }
  void close(int descriptor) override { ::close(descriptor); }
};

class PpdevPort final : public PortBackend {
 public:
  PpdevPort(ParportOperations& operations, int descriptor, std::string device, std::uint16_t base)
      : operations_(operations), descriptor_(descriptor), device_(std::move(device)), base_(base) {}
  ~PpdevPort() override {
    operations_.ioctl(descriptor_, PPRELEASE, nullptr);
    operations_.close(descriptor_);
  }
  PpdevPort(const PpdevPort&) = delete;
  PpdevPort& operator=(const PpdevPort&) = delete;

  bool serves(std::uint16_t address) const override {
    return address >= base_ && address - base_ <= control_offset;
  }
  std::string describe() const override { return "parallel " + device_; }

  bool write(std::uint16_t address, std::uint8_t value) override {
    const unsigned offset = address - base_;
    // The status register is read-only, on the card as through /dev/port.
    if (offset == status_offset) return true;
    unsigned char byte = value;
    const int error = operations_.ioctl(descriptor_, offset == data_offset ? PPWDATA : PPWCONTROL, &byte);
    if (error && lost_.empty()) lost_ = lost_device(device_, error);
    return error == 0;
  }

  std::uint8_t read(std::uint16_t address) override {
    static constexpr unsigned long requests[] = {PPRDATA, PPRSTATUS, PPRCONTROL};
    unsigned char byte = 0;
    return operations_.ioctl(descriptor_, requests[address - base_], &byte) == 0 ? byte : 0;
  }

  // Each claim makes the kernel put back the control register it saw when
  // the port was first claimed: the port stays claimed for the session, so
  // the library must stay loaded.
  bool needs_library_kept_loaded() const override { return true; }

 private:
  ParportOperations& operations_;
  const int descriptor_;
  const std::string device_;
  const std::uint16_t base_;
};

std::string open_fix(int error) {
  if (error == EACCES || error == EPERM)
    return "add your user to the lp group (sudo usermod -aG lp $USER, then log in again) "
           "or give the device to your group with a udev rule";
  return "load the kernel's parallel-port drivers (sudo modprobe parport_pc ppdev) "
         "and check the device name against /proc/sys/dev/parport";
}

std::string claim_fix(const std::string& device) {
  return "another program uses the port: close it (sudo fuser -v " + device +
         " names it), or wait until the printer driver (lp) has printed";
}

// The name of the kernel's device that holds the port's claim, from the
// listing's devices/active ("none" when free); empty when it cannot be read.
std::string active_holder(const std::string& active_file) {
  std::ifstream file(active_file);
  std::string name;
  if (!(file >> name) || name == "none") return {};
  return name;
}

}  // namespace

ParportOperations& kernel_parport_operations() {
  static KernelParportOperations operations;
  return operations;
}

std::vector<ListedParport> read_parport_listing(const std::string& listing_folder) {
  std::vector<ListedParport> ports;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(listing_folder, error)) {
    const int number = parport_number(entry.path().filename().string());
    std::ifstream base_file(entry.path() / "base-addr");
    long base = -1;
    if (number < 0 || !(base_file >> base) || base < 0 || base > 0xFFFF) continue;
    ports.push_back({number, static_cast<std::uint16_t>(base)});
  }
  std::sort(ports.begin(), ports.end(),
            [](const ListedParport& a, const ListedParport& b) { return a.number < b.number; });
  return ports;
}

int parport_number(const std::string& device) {
  const std::string name = std::filesystem::path(device).filename().string();
  constexpr std::string_view prefix = "parport";
  const std::string digits = name.substr(std::min(name.size(), prefix.size()));
  if (name.compare(0, prefix.size(), prefix) != 0 || digits.empty() || digits.size() > 3 ||
      digits.find_first_not_of("0123456789") != std::string::npos)
    return -1;
  return std::atoi(digits.c_str());
}

// A claim waits, without limit, for another holder to let go, and a waiter
// can hang the kernel when the holder does: a port that another device holds
// (as the kernel's devices/active names it) is refused at once. The claim is
// first made exclusive, which the kernel refuses at once while any other
// device is registered on the port, held or not. The usual such device is
// the printer driver lp, loaded at every boot with printing installed and
// idle but for a print job: then the port, still free, is claimed plainly,
// which the kernel grants at once. (A job that starts in the microseconds
// between the look at devices/active and that claim would make it wait for
// the job; the kernel offers no claim that never waits.) Either claim is
// held for the session; while it is, the printer cannot print there.
OpenedBackend open_parport(ParportOperations& operations, const std::string& device, std::uint16_t base,
                           const std::string& active_file) {
  int descriptor = operations.open(device);
  if (descriptor < 0) return {nullptr, device_failure("open", device, -descriptor, open_fix(-descriptor))};
  const auto refuse = [&](const std::string& reason) {
    operations.close(descriptor);
    return OpenedBackend{nullptr, device_failure("claim", device, reason, claim_fix(device))};
  };
  const auto refuse_held = [&](const std::string& holder) {
    return refuse(std::string(std::strerror(EBUSY)) + " (the kernel lists " + holder + " as its holder)");
  };
  if (const std::string holder = active_holder(active_file); !holder.empty()) return refuse_held(holder);
  if (const int error = operations.ioctl(descriptor, PPEXCL, nullptr)) return refuse(std::strerror(error));
  int error = operations.ioctl(descriptor, PPCLAIM, nullptr);
  if (error == ENXIO) {
    // The device stays marked exclusive: only a new opening claims plainly.
    operations.close(descriptor);
    descriptor = operations.open(device);
    if (descriptor < 0) return {nullptr, device_failure("open", device, -descriptor, open_fix(-descriptor))};
    if (const std::string holder = active_holder(active_file); !holder.empty()) return refuse_held(holder);
    error = operations.ioctl(descriptor, PPCLAIM, nullptr);
  }
  if (error)
    return refuse(std::string(std::strerror(error)) +
                  (error == ENXIO ? " (another device has the port registered for itself alone)" : ""));
  return {std::make_unique<PpdevPort>(operations, descriptor, device, base), {}};
}

std::string active_file_of(const std::string& listing_folder, int number) {
  return listing_folder + "/parport" + std::to_string(number) + "/devices/active";
}

}  // namespace portio
