/*
 * Routes each port access by address to one backend, looked up afresh every time, and folds the
 * backends' separate states into single answers. Nothing here locks; the driver's entry points
 * call it under their own lock.
 */
#include "port/driver/ports.h"

#include <algorithm>

namespace portio {

PortBackend* Ports::serving(std::uint16_t address) const {
  for (const auto& backend : backends_)
    if (backend->serves(address)) return backend.get();
  return nullptr;
}

WriteOutcome Ports::write(std::uint16_t address, std::uint8_t value) {
  PortBackend* const backend = serving(address);
  if (!backend) return WriteOutcome::not_served;
  return backend->write(address, value) ? WriteOutcome::done : WriteOutcome::failed;
}

std::uint8_t Ports::read(std::uint16_t address) {
  PortBackend* const backend = serving(address);
  // A failed ppdev read gives 0 too, so callers cannot tell it from an unserved address.
  return backend ? backend->read(address) : 0;
}

std::string Ports::describe(std::uint16_t address) const {
  const PortBackend* const backend = serving(address);
  return backend ? backend->describe() : std::string();
}

bool Ports::needs_library_kept_loaded() const {
  return std::any_of(backends_.begin(), backends_.end(),
                     [](const auto& backend) { return backend->needs_library_kept_loaded(); });
}

bool Ports::uses_baud() const {
  return std::any_of(backends_.begin(), backends_.end(), [](const auto& backend) { return backend->uses_baud(); });
}

Loss Ports::loss() {
  Loss first_stalled;
  for (const auto& backend : backends_)
    if (std::string line = backend->lost(); !line.empty()) {
      // A gone device outranks an earlier stalled one: with A stalled and B gone, B is returned,
      // so refresh_locked reopens the ports instead of waiting for A.
      if (!backend->stalled()) return {std::move(line), false};
      if (first_stalled.line.empty()) first_stalled = {std::move(line), true};
    }
  return first_stalled;
}

}  // namespace portio
