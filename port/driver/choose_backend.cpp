/*
 * Turns the settings into opened backends, or into the lines that say why there are none. A named
 * device is the only one tried, and its resolved path decides its kind. Without a name, the listed
 * parallel ports are tried first and the direct port file last, and failures are kept only when
 * nothing opened.
 */
#include "port/driver/choose_backend.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "port/driver/port_file.h"

namespace portio {
namespace {

constexpr char direct_port_fix[] =
    "the direct port file needs root (and CAP_SYS_RAWIO), and kernels with lockdown (Secure Boot) refuse it; "
    "without root set PORTIO_DEVICE to a parallel port (/dev/parportN) or a trigger box (/dev/ttyACM0)";
constexpr char port_space_fix[] = "make the port space file readable and writable for your user";

// Without PORTIO_DEVICE, no parallel port listed and /dev/port refused: the
// machine offers no port, whatever the rights.
std::string no_port_found(const DriverSettings& settings, const std::string& direct_port_reason) {
  return device_failure(
      "find", "a port",
      "the kernel lists no parallel port in " + settings.listing_folder + ", and " + settings.direct_port + " gives " +
          direct_port_reason,
      "if the machine has a parallel port, load its drivers (sudo modprobe parport_pc ppdev)" +
          std::string(settings.root ? ", or" : "; without root, which the direct port file needs,") +
          " set PORTIO_DEVICE to a trigger box (/dev/ttyACM0) or a port space file");
}

std::string canonical_or_same(const std::string& path) {
  std::error_code error;
  // The error_code form does not throw. A path that cannot be resolved, such as an unplugged
  // device, comes back as given, so an opening function still gets to report it by name.
  const auto canonical = std::filesystem::canonical(path, error);
  return error ? path : canonical.string();
}

bool is_regular_file(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

OpenedBackend open_listed_parport(const DriverSettings& settings, const std::string& device, int number) {
  const auto listed = read_parport_listing(settings.listing_folder);
  // The device name carries only the number; the listing supplies the base address the port is
  // opened with.
  const auto port = std::find_if(listed.begin(), listed.end(),
                                 [number](const ListedParport& port) { return port.number == number; });
  if (port == listed.end())
    return {nullptr, device_failure("use", device, ENODEV,
                                    "the kernel lists no parport" + std::to_string(number) + " in " +
                                        settings.listing_folder +
                                        ": load its parallel-port drivers (sudo modprobe parport_pc ppdev)")};
  return open_parport(*settings.parport_operations, device, port->base,
                      active_file_of(settings.listing_folder, number));
}

OpenedBackend open_named_device(const DriverSettings& settings) {
  const std::string& device = settings.device;
  // Symbolic links (udev names) lead to the device they stand for.
  const std::string resolved = canonical_or_same(device);
  // Both sides are resolved, so a link to the direct port file matches too. This comes before the
  // regular-file test because the settings may point direct_port at an ordinary file, which would
  // otherwise open as a port space.
  if (resolved == canonical_or_same(settings.direct_port)) return open_port_file(device, direct_port_fix);
  // parport0 is a valid port, so only a negative number means that the path names none.
  if (const int number = parport_number(resolved); number >= 0) return open_listed_parport(settings, device, number);
  if (is_regular_file(resolved)) return open_port_space(device, port_space_fix, settings.loopback);
  return open_serial_port(device, settings.baud);
}

}  // namespace

ChosenPorts choose_ports(const DriverSettings& settings) {
  std::vector<std::unique_ptr<PortBackend>> backends;
  std::vector<std::string> failures;
  const auto keep = [&](OpenedBackend opened) {
    // An opening gives either a backend or a line, so each call adds to just one of the two lists.
    if (opened.backend)
      backends.push_back(std::move(opened.backend));
    else
      failures.push_back(std::move(opened.failure));
  };
  if (!settings.device.empty()) {
    keep(open_named_device(settings));
  } else {
    // Parallel ports first: the direct port file serves every address.
    const auto listed = read_parport_listing(settings.listing_folder);
    for (const ListedParport& port : listed)
      keep(open_parport(*settings.parport_operations,
                        settings.device_folder + "/parport" + std::to_string(port.number), port.base,
                        active_file_of(settings.listing_folder, port.number)));
    OpenedBackend direct = open_port_file(settings.direct_port, direct_port_fix);
    // Only an empty listing gets this wider message. When a port was listed but did not open, its
    // own line and the direct port file's both stand.
    if (!direct.backend && listed.empty()) direct.failure = no_port_found(settings, std::strerror(direct.error));
    keep(std::move(direct));
    // One working backend is enough: a refused direct port file beside an open parallel port is
    // not worth a line.
    if (!backends.empty()) failures.clear();
  }
  return {Ports(std::move(backends)), std::move(failures)};
}

}  // namespace portio
