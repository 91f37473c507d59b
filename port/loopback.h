// The wiring self-test with a loopback plug: a plug that ties data pins to
// status pins of the parallel port's connector lets the port read back what
// it writes. Patterns walk over the wired data lines; each wire is then OK,
// stuck high, stuck low, shorted to another wire, swapped with another, or
// wired to another data pin, named by its connector pins.
#ifndef PORT_LOOPBACK_H
#define PORT_LOOPBACK_H

#include <cstdint>
#include <string>
#include <vector>

namespace loopback {

// A wire of the plug, by connector pin numbers.
struct wire {
  int data_pin;    // 2 to 9
  int status_pin;  // 10, 11, 12, 13 or 15
};
using pinout = std::vector<wire>;

// The usual plug: 2-15, 3-13, 4-12, 5-10, 6-11.
pinout usual_pinout();

// Why a lab's pinout cannot be used (a pin that is no data or status pin, a
// pin used twice, no wire); empty when it can.
std::string pinout_problem(const pinout& wires);

// The data bytes the test writes, in order: none of the wired lines high,
// all of them, then each one alone high and each one alone low. Unwired data
// lines stay low.
std::vector<std::uint8_t> patterns(const pinout& wires);

enum class state { ok, stuck_high, stuck_low, shorted, swapped, crossed, miswired };

struct wire_result {
  wire tested;
  state found;
  wire other;  // the other wire involved (shorted, swapped, crossed)
};

// Each wire's state from the status register read after each pattern
// (`statuses[k]` after `patterns(wires)[k]`).
std::vector<wire_result> analyse(const pinout& wires, const std::vector<std::uint8_t>& statuses);

// "pins 2-15"; "shorted to pins 3-13", "stuck high", ...; what to do about it.
std::string wire_name(const wire& w);
std::string describe(const wire_result& result);
std::string fix(const wire_result& result);

}  // namespace loopback

#endif
