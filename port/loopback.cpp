/*
 * Diagnoses a loopback plug, whose wires lead data pins back to status pins, from the status bytes
 * read after a fixed series of test patterns. A pinout is first checked with pinout_problem, then
 * patterns gives the bytes to send, and analyse compares what each status pin read with what the
 * data pins drove. describe and fix turn a result into text for the user. Nothing here touches a
 * port or keeps state: the caller sends the patterns and collects the statuses.
 */
#include "port/loopback.h"

#include <algorithm>

#include "port/connector.h"

namespace loopback {
namespace {

bool data_level(std::uint8_t pattern, int data_pin) { return (pattern >> connector::data_bit(data_pin)) & 1u; }

// What `w`'s status pin read after each pattern.
std::vector<bool> read_levels(const wire& w, const std::vector<std::uint8_t>& statuses) {
  // The dereference needs a status pin that pinout_problem accepts: status_line_of gives null for
  // others.
  const connector::status_line& line = *connector::status_line_of(w.status_pin);
  std::vector<bool> levels;
  for (const std::uint8_t status : statuses) levels.push_back(connector::pin_level(status, line));
  return levels;
}

// What `w`'s data pin drove in each pattern.
std::vector<bool> driven_levels(const wire& w, const std::vector<std::uint8_t>& sent) {
  std::vector<bool> levels;
  for (const std::uint8_t pattern : sent) levels.push_back(data_level(pattern, w.data_pin));
  return levels;
}

std::vector<bool> combined(const std::vector<bool>& a, const std::vector<bool>& b, bool both) {
  std::vector<bool> result;
  for (std::size_t k = 0; k < a.size(); ++k) result.push_back(both ? (a[k] && b[k]) : (a[k] || b[k]));
  return result;
}

// True for an empty list too, so analyse without any statuses calls a wire stuck high.
bool all_equal_to(const std::vector<bool>& levels, bool level) {
  return std::all_of(levels.begin(), levels.end(), [level](bool l) { return l == level; });
}

std::string pin_text(int pin) { return "pin " + std::to_string(pin); }

}  // namespace

pinout usual_pinout() { return {{2, 15}, {3, 13}, {4, 12}, {5, 10}, {6, 11}}; }

std::string pinout_problem(const pinout& wires) {
  if (wires.empty()) return "the pinout has no wire";
  std::vector<int> used;
  for (const wire& w : wires) {
    if (!connector::is_data_pin(w.data_pin))
      return pin_text(w.data_pin) + " is no data pin: data pins are 2 to 9";
    if (!connector::status_line_of(w.status_pin))
      return pin_text(w.status_pin) + " is no status pin: status pins are 10, 11, 12, 13 and 15";
    // Data and status pins share one list, which works because no pin number is valid as both.
    for (const int pin : {w.data_pin, w.status_pin}) {
      if (std::find(used.begin(), used.end(), pin) != used.end())
        return pin_text(pin) + " is wired twice: each pin takes one wire";
      used.push_back(pin);
    }
  }
  return {};
}

// The order is 0, all wired bits, each bit alone, then all bits but one. With pins 2 to 6 on bits
// 0 to 4 that is 0, 31, then 1, 2, 4, 8, 16, then 30, 29, 27, 23, 15. The first two show a stuck
// line; the rest give each wire a sequence of its own, so that a wrong connection can be traced to
// its data pin.
std::vector<std::uint8_t> patterns(const pinout& wires) {
  std::uint8_t all = 0;
  for (const wire& w : wires) all = static_cast<std::uint8_t>(all | (1u << connector::data_bit(w.data_pin)));
  std::vector<std::uint8_t> sent{0, all};
  for (const wire& w : wires) sent.push_back(static_cast<std::uint8_t>(1u << connector::data_bit(w.data_pin)));
  for (const wire& w : wires) sent.push_back(static_cast<std::uint8_t>(all & ~(1u << connector::data_bit(w.data_pin))));
  return sent;
}

// `statuses` must hold one byte for each of patterns(wires), in the same order, since levels are
// compared position by position. A wire stays miswired when no other explanation matches.
std::vector<wire_result> analyse(const pinout& wires, const std::vector<std::uint8_t>& statuses) {
  const std::vector<std::uint8_t> sent = patterns(wires);
  std::vector<wire_result> results;
  for (const wire& w : wires) {
    const std::vector<bool> read = read_levels(w, statuses);
    const std::vector<bool> own = driven_levels(w, sent);
    wire_result result{w, state::miswired, {}};
    if (read == own)
      result.found = state::ok;
    else if (all_equal_to(read, true))
      result.found = state::stuck_high;
    else if (all_equal_to(read, false))
      result.found = state::stuck_low;
    else
      for (const wire& other : wires) {
        if (other.data_pin == w.data_pin) continue;
        const std::vector<bool> theirs = driven_levels(other, sent);
        if (read == theirs) {
          // Each reads the other's data line: a pair swapped in the cable or plug.
          const bool mutual = read_levels(other, statuses) == own;
          // Three wires connected in a ring are each crossed, not swapped, as no two of them read
          // each other's line.
          result = {w, mutual ? state::swapped : state::crossed, other};
          break;
        }
        // Two joined lines read as the AND of both where a low level wins, and as the OR where a
        // high one does. Bits 0 and 1 joined read low for pattern 1 in the first case and high in
        // the second.
        if (read == combined(own, theirs, true) || read == combined(own, theirs, false)) {
          result = {w, state::shorted, other};
          break;
        }
      }
    results.push_back(result);
  }
  return results;
}

std::string wire_name(const wire& w) {
  return "pins " + std::to_string(w.data_pin) + "-" + std::to_string(w.status_pin);
}

// `other` is used only for shorted, swapped and crossed, the results for which analyse sets it.
std::string describe(const wire_result& result) {
  switch (result.found) {
    case state::ok: return "OK";
    case state::stuck_high: return "stuck high";
    case state::stuck_low: return "stuck low";
    case state::shorted: return "shorted to " + wire_name(result.other);
    case state::swapped: return "swapped with " + wire_name(result.other);
    case state::crossed:
      return "wired to " + pin_text(result.other.data_pin) + " instead of " + pin_text(result.tested.data_pin);
    case state::miswired: break;
  }
  return "does not follow " + pin_text(result.tested.data_pin);
}

std::string fix(const wire_result& result) {
  const std::string pins = wire_name(result.tested);
  switch (result.found) {
    case state::ok: return {};
    case state::stuck_high:
    case state::stuck_low:
      return "look for a broken wire or solder joint on " + pins + ", in the plug and the cable; a pin that stays " +
             "stuck without the cable is the port's own (a card with a dead output)";
    case state::shorted:
      return "separate " + pins + " from " + wire_name(result.other) + ": a solder bridge, or two cores touching in " +
             "the cable";
    case state::swapped:
    case state::crossed:
      return "the lines of " + pin_text(result.tested.data_pin) + " and " + pin_text(result.other.data_pin) +
             " are crossed in the cable, the plug or the pinout given: the recorder would see their bits exchanged";
    case state::miswired: break;
  }
  return "check the wiring of " + pins + " against the pinout given";
}

}  // namespace loopback
