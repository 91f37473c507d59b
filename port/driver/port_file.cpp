/*
 * Serves port addresses out of a file, where the byte at offset N stands for address N. The direct
 * port file and the simulated port space share one class and one opening function; the port space
 * adds a size check and an optional loopback plug. With a plug, a read of the status address is
 * computed from the stored data byte, while writes still go to the file.
 */
#include "port/driver/port_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "port/connector.h"

namespace portio {
namespace {

// A loopback plug on the simulated port: its status register (base + 1)
// reads the data register (base) through the plug's wires, with the faults
// a test injects. Status pins no wire drives read high, as a real port's
// pulled-up inputs do.
struct LoopbackPlug {
  std::uint16_t base = 0;
  std::vector<std::pair<int, int>> wires;          // data pin, status pin
  std::vector<std::pair<int, int>> shorts;         // two status pins that read as one (wired-AND)
  std::vector<std::pair<int, bool>> stuck;         // a status pin held at a level

  // Indexed by pin number, so 26 entries reach pin 25 and entry 0 goes unused. The order of the
  // steps below counts: shorts combine the levels the wires gave, and a stuck pin overrides both.
  std::uint8_t status(std::uint8_t data) const {
    bool level[26];
    std::fill(std::begin(level), std::end(level), true);
    for (const auto& [data_pin, status_pin] : wires)
      level[status_pin] = (data >> connector::data_bit(data_pin)) & 1u;
    for (const auto& [a, b] : shorts) level[a] = level[b] = level[a] && level[b];
    for (const auto& [pin, high] : stuck) level[pin] = high;
    unsigned levels = 0;
    // status_register wants bit i for the table's entry i, not for a pin number. With the single
    // wire 2-15, data 0x01 leaves all five lines high and gives 0x78, Busy reading 0 because it is
    // inverted; data 0x00 pulls pin 15 low and gives 0x70.
    for (unsigned i = 0; i < sizeof connector::status_lines / sizeof connector::status_lines[0]; ++i)
      if (level[connector::status_lines[i].pin]) levels |= 1u << i;
    return connector::status_register(levels);
  }
};

// PORTIO_LOOPBACK: "<base> <wire>...", a wire "2-15" (data pin 2 to status
// pin 15), a short "15+13", a stuck pin "15=1" or "15=0".
std::optional<LoopbackPlug> parse_plug(const std::string& text) {
  std::istringstream words(text);
  LoopbackPlug plug;
  unsigned base = 0;
  // The status address is base + 1, so 0xFFFE is the highest base that still fits in 16 bits. The
  // number is read as decimal: 0x378 is written 888.
  if (!(words >> base) || base > 0xFFFE) return std::nullopt;
  plug.base = static_cast<std::uint16_t>(base);
  const auto status_pin = [](int pin) { return connector::status_line_of(pin) != nullptr; };
  for (std::string word; words >> word;) {
    int a = 0, b = 0;
    char joint = 0;
    std::istringstream parts(word);
    // The second number must run to the end of the word, so 2-15x is refused.
    if (!(parts >> a >> joint >> b) || !parts.eof()) return std::nullopt;
    // These pin checks also keep the indexes in LoopbackPlug::status within its array.
    if (joint == '-' && connector::is_data_pin(a) && status_pin(b))
      plug.wires.emplace_back(a, b);
    else if (joint == '+' && status_pin(a) && status_pin(b))
      plug.shorts.emplace_back(a, b);
    else if (joint == '=' && status_pin(a) && (b == 0 || b == 1))
      plug.stuck.emplace_back(a, b == 1);
    else
      return std::nullopt;
  }
  return plug;
}

// Owns the descriptor and closes it when destroyed; copying is ruled out so that it is not closed
// twice.
class PortFile final : public PortBackend {
 public:
  PortFile(int descriptor, std::string path, const char* kind)
      : descriptor_(descriptor), path_(std::move(path)), kind_(kind) {}
  ~PortFile() override { close(descriptor_); }
  PortFile(const PortFile&) = delete;
  PortFile& operator=(const PortFile&) = delete;

  bool serves(std::uint16_t) const override { return true; }
  std::string describe() const override { return kind_ + " " + path_; }
  bool write(std::uint16_t address, std::uint8_t value) override {
    if (pwrite(descriptor_, &value, 1, address) == 1) return true;
    // The first failure's reason is kept; later ones do not overwrite it.
    if (lost_.empty()) lost_ = lost_device(path_, errno);
    return false;
  }
  std::uint8_t read(std::uint16_t address) override {
    if (plug_ && address == plug_->base + 1) return plug_->status(byte_at(plug_->base));
    return byte_at(address);
  }
  void plug_in(const LoopbackPlug& plug) { plug_ = plug; }

 private:
  std::uint8_t byte_at(std::uint16_t address) const {
    std::uint8_t value = 0;
    // A failed read, or one past the end of the file, gives 0 and does not mark the device lost.
    return pread(descriptor_, &value, 1, address) == 1 ? value : 0;
  }
  const int descriptor_;
  const std::string path_;
  const std::string kind_;
  std::optional<LoopbackPlug> plug_;
};

OpenedBackend open_file(const std::string& path, const std::string& fix, const char* kind) {
  const int descriptor = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (descriptor < 0) {
    // Saved at once, because building the message could change errno. no_port_found's caller needs
    // the number too.
    const int error = errno;
    return {nullptr, device_failure("open", path, error, fix), error};
  }
  return {std::make_unique<PortFile>(descriptor, path, kind), {}};
}

}  // namespace

OpenedBackend open_port_file(const std::string& path, const std::string& fix) { return open_file(path, fix, "direct"); }

OpenedBackend open_port_space(const std::string& path, const std::string& fix, const std::string& loopback) {
  std::optional<LoopbackPlug> plug;
  // The plug's text is checked before the file is opened, so a bad one leaves nothing to close.
  if (!loopback.empty() && !(plug = parse_plug(loopback)))
    return {nullptr, device_failure("use", path, "PORTIO_LOOPBACK \"" + loopback + "\" is no loopback plug",
                                    "give the base address, then wires (2-15), shorts (15+13) and stuck pins "
                                    "(15=1), separated by spaces")};
  OpenedBackend opened = open_file(path, fix, "port-space");
  struct stat status {};
  // Returning here destroys the opened backend, which closes its descriptor.
  if (opened.backend && stat(path.c_str(), &status) == 0 && status.st_size != port_space_size)
    return {nullptr, not_a_port_space(path, status.st_size)};
  // The cast holds because open_file makes no other kind of backend than PortFile.
  if (opened.backend && plug) static_cast<PortFile&>(*opened.backend).plug_in(*plug);
  return opened;
}

}  // namespace portio
