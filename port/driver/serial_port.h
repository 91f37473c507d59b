// A trigger box on a serial port (/dev/ttyACM*, /dev/ttyUSB*), which members
// of the dialout group may open: the box puts each byte it receives on its
// output lines. It has one output byte and no read-back, so every write sends
// its byte at once whatever the address, and a read returns the last byte
// sent.
//
// A write returns once its byte has left the line's driver: a byte that the
// driver still holds after the bound (a box that stopped reading: its
// firmware hung, the other side of a pseudo-terminal not read) is lost, what
// the driver holds is dropped, so that it never reaches the box late, and the
// line is marked stalled. The line stays open; it answers again once its
// driver holds nothing and has room. The bound counts looks at the line, not
// wall time, so time in which the thread did not run never stalls a line.
#ifndef PORT_DRIVER_SERIAL_PORT_H
#define PORT_DRIVER_SERIAL_PORT_H

#include <chrono>
#include <string>

#include "port/driver/backend.h"

namespace portio {

constexpr char default_baud[] = "115200";

// Far longer than a byte takes at 1200 baud (8.3 ms) once the box reads.
inline constexpr std::chrono::milliseconds serial_write_bound{50};
// How often a line is looked at while a byte waits for room or to leave.
inline constexpr std::chrono::microseconds line_look_interval{250};

// A line's progress as the waits count it: a look at which the line moved
// starts the count afresh, and serial_write_bound's worth of looks in a row
// without a move mean that it stalled. Looks, not wall time: a look comes
// late when the thread did not run (a loaded machine), and the line still
// gets all its looks.
class ProgressBound {
 public:
  // False once the line has not moved at a bound's worth of looks in a row.
  bool look(bool moved) {
    still_ = moved ? 0 : still_ + 1;
    return still_ < looks_in_bound;
  }
  static constexpr int looks_in_bound = static_cast<int>(serial_write_bound / line_look_interval);

 private:
  int still_ = 0;
};

// Waits until `queued()` (the bytes the line's driver holds) is 0, calling
// `pause()` (one line_look_interval) between two looks; false when the queue
// did not shrink at a bound's worth of looks in a row.
template <typename Queued, typename Pause>
bool wait_until_sent(Queued queued, Pause pause) {
  ProgressBound bound;
  for (int before = queued(); before > 0;) {
    pause();
    const int now = queued();
    if (!bound.look(now < before)) return false;
    before = now;
  }
  return true;
}

// Opens the terminal in raw mode: 8N1, every byte as it is, no flow control,
// at `baud` bits per second (decimal text).
OpenedBackend open_serial_port(const std::string& device, const std::string& baud);

}  // namespace portio

#endif
