// What the three port modules share: binding to the port driver library that
// the host's IO_LIB setting names, writing through it, and the rule by which
// a host number becomes a port address or a byte. Host-free: the host is
// reached through host/port_host.h only.
#ifndef PORT_BINDING_H
#define PORT_BINDING_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "host/host_numbers.h"
#include "host/port_host.h"
#include "port/driver_calls.h"

namespace port {

// Load-failure messages: each module names the one it reports.
inline constexpr char load_failed_check_io_lib[] = "LoadLibrary Failed. Check IO_LIB.\n";
inline constexpr char load_failed[] = "LoadLibrary Failed.\n";

// Ends the call with `message` and the identifier `module_name` followed by
// `identifier_suffix` (":driverClosed"), and `reason` as
// port_host::raise_error gives it. Callers first give back what they hold.
[[noreturn]] void raise_port_error(const char* module_name, const char* identifier_suffix, const char* message,
                                   const char* reason = nullptr);

// Reads IO_LIB, loads the library, resolves its entry points and checks that
// the driver is open. On failure it releases what it took and raises the
// error; `load_failure_message` is the module's message for a library that
// cannot be loaded (an empty IO_LIB included). Each failure has a reason
// (port_host::raise_error): the path tried and the system's reason
// (`:libraryNotLoaded`), the missing export (`:entryPointMissing`), or the
// driver's own reason (`:driverClosed`); `:ioLibMissing`, `:ioLibNotText`
// and `:ioLibNotOneRow` when IO_LIB cannot be read. What an open driver has
// to tell (a trace file it could not open) is a warning (`:driverNotice`). The caller owns `references` references on
// the library (lptStrobe takes two: one for its pulse, one to confirm its
// write; who holds the library when: docs/internals.md).
port_binding bind_port_library(const char* module_name, const char* load_failure_message, int references = 1);

// After a write: returns when it was done. Otherwise the write did not reach
// its device (a box unplugged): it releases the binding's reference and
// raises the driver-closed error `<module_name>:driverClosed`, with the
// driver's reason (in full the first time, shortly while the same reason
// lasts).
void confirm_written(const port_binding& binding, const char* module_name, port_driver::write_result result);

// Releases the binding's reference, then ends the call with `message`.
[[noreturn]] void release_and_raise(const port_binding& binding, const char* module_name,
                                    const char* identifier_suffix, const char* message);

// Positions of the inputs the port modules take, in the order they take them.
enum port_input { IN_ADDRESS = 0, IN_VALUE, IN_DURATION, IN_DELAY };

// One input as the host hands it over.
struct port_argument {
  bool real_numeric;     // a non-empty real numeric array (neither complex nor sparse)
  std::size_t elements;  // how many it holds
  double first;          // its first element as a double (for real_numeric only)
};

// Why a call is refused before anything is done.
struct refusal {
  const char* identifier_suffix;
  const char* message;
};

// The refusal for the first of `count` inputs that is not a non-empty real
// numeric array (`:inputNotNumeric`), is a NaN or infinite address,
// duration or delay (`:inputNotFinite`), or an address below 0 or from
// 65536 on (`:addressOutOfRange`); null when all can be used. (A NaN
// address would become port 0, a system register, and an address out of
// range another port; an infinite duration would keep a pulse pending for
// weeks.)
const refusal* first_refused_input(int count, const port_argument inputs[]);

// The order lptSense and lptHold keep: the binding's errors come before the
// call's own. `problem` is the first thing wrong with the call (its counts or
// inputs), judged before the binding so that a conversion warning (given
// when there is none) made an error ends a call that holds nothing; it is
// raised once the binding has succeeded, its reference released.
port_binding bind_then_refuse(const char* module_name, const char* load_failure_message, const refusal* problem,
                              int count, const port_argument inputs[]);

// A number truncated toward zero to `Intermediate`, NaN and out-of-range
// values giving its most negative value (all low bits 0), then cut to
// `Result`'s width: 16 bits for an address, 8 for a byte.
template <typename Result, typename Intermediate>
Result low_bits(double number) {
  static_assert(std::is_same_v<Intermediate, std::int64_t> || std::is_same_v<Intermediate, std::int32_t>);
  if constexpr (std::is_same_v<Intermediate, std::int64_t>)
    return static_cast<Result>(host::truncate_to_int64(number));
  else
    return static_cast<Result>(host::truncate_to_int32(number));
}

// 64-bit builds go through a 64-bit integer, 32-bit builds through a 32-bit
// one: 2^32 + 888 is address 888 in the first and address 0 in the second.
using build_integer = std::conditional_t<sizeof(void*) == 8, std::int64_t, std::int32_t>;

// Warns, once for the whole call, when an input has more than one element (of
// which the conversion reads only the first) or when the conversion changes its
// number: an address that is not a whole number from 0 to 65535, a byte not
// from 0 to 255, a duration or delay not from 0 to 2^31 - 1 ms. The message
// names every such input; the identifier, `module_name` followed by
// ":notScalar", ":addressConverted", ":valueConverted", ":durationConverted"
// or ":delayConverted", names the first. Call it only for inputs that
// first_refused_input accepts, and while the call holds nothing: a user may
// have made the warning an error.
void warn_about_conversions(const char* module_name, int count, const port_argument inputs[]);

std::uint16_t port_address(double number);
std::uint8_t port_byte(double number);

// A duration or delay in whole milliseconds: truncated toward zero, negative
// and NaN giving 0, large values held at the int32 maximum.
std::int32_t milliseconds(double number);

}  // namespace port

#endif
