// The three entry points that a port driver library exports, looked up by
// these exact names at run time. Out32 and Inp32 use stdcall on 32-bit
// Windows (the callee pops its arguments); every other build has one calling
// convention.
#ifndef HOST_PORT_DRIVER_H
#define HOST_PORT_DRIVER_H

#include <cstddef>
#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64)
#define PORT_DRIVER_CALL __stdcall
#else
#define PORT_DRIVER_CALL
#endif

namespace port_driver {

// Writes a value (the modules pass a byte, zero-extended) to a port address.
using out32_entry = void(PORT_DRIVER_CALL*)(std::uint16_t address, std::uint16_t value);
// Reads a port; callers keep the low 8 bits.
using inp32_entry = std::uint16_t(PORT_DRIVER_CALL*)(std::uint16_t address);
// Non-zero when the driver reaches the ports.
using is_open_entry = std::int32_t(PORT_DRIVER_CALL*)();

// Optional: copies the driver's own explanation (why it is closed, which
// device, what to do) into `text`, at most `capacity` bytes with the
// terminating zero, and returns its full length. With `text` null it copies
// nothing and returns 0: the caller says that it shows the explanations, so
// the driver keeps them off standard error. Drivers without it serve as
// well; the modules then give no reason of the driver's.
using reason_entry = std::size_t(PORT_DRIVER_CALL*)(char* text, std::size_t capacity);

// Optional: writes like Out32 and says what became of the byte, so that a
// caller can tell a write that never reached its device from one that did.
// Drivers without it serve as well; callers then write through Out32 and ask
// IsInpOutDriverOpen afterwards.
enum write_result : std::int32_t {
  write_done = 0,        // the byte reached the device
  write_not_served = 1,  // no open device answers at this address; nothing was written
  write_lost = 2,        // the device failed or did not take the byte in time; the driver now reports closed
  write_closed = 3,      // no device is open; nothing was written
};
using write_entry = std::int32_t(PORT_DRIVER_CALL*)(std::uint16_t address, std::uint16_t value);

// Optional: names the device that serves `address` as "<kind> <device>"
// (kind: parallel, serial, direct, port-space; "serial COM3" on Windows),
// copied as reason_entry copies; empty when no open device serves it. For
// the preflight check, which tells a lab what its address reaches.
using describe_entry = std::size_t(PORT_DRIVER_CALL*)(std::uint16_t address, char* text, std::size_t capacity);

inline constexpr char out32_name[] = "Out32";
inline constexpr char inp32_name[] = "Inp32";
inline constexpr char is_open_name[] = "IsInpOutDriverOpen";
inline constexpr char reason_name[] = "PortioReason";
inline constexpr char write_name[] = "PortioWrite";
inline constexpr char describe_name[] = "PortioDescribe";

}  // namespace port_driver

#endif
