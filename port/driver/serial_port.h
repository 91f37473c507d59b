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

#include <algorithm>
#include <chrono>
#include <string>

#include "port/driver/backend.h"
#include "port/driver/serial_baud.h"

namespace portio {

// Far longer than a byte takes at 1200 baud (8.3 ms) once the box reads.
inline constexpr std::chrono::milliseconds serial_write_bound{50};

// A line's progress as the waits count it: the time that the pauses between
// looks at the line were meant to last, since the last look at which it
// moved. The looks come soon at first (a line that moves sends a byte within
// a millisecond or two), then every millisecond. Looks, not wall time: on a
// loaded machine a look comes late, while the thread did not run, and the
// line still gets all its looks before it counts as stalled.
class ProgressBound {
 public:
  using microseconds = std::chrono::microseconds;
  static constexpr microseconds first_pause{100}, longest_pause{1000};

  // False once the line has not moved for the bound; `moved`: it moved since
  // the last look.
  bool look(bool moved) {
    still_ = moved ? microseconds::zero() : still_ + pause_;
    pause_ = moved ? first_pause : std::min(2 * pause_, longest_pause);
    return still_ < serial_write_bound;
  }
  // How long to wait before the next look.
  microseconds pause() const { return pause_; }

 private:
  microseconds still_{0}, pause_{first_pause};
};

// Waits until `queued()` (the bytes the line's driver holds) is 0, calling
// `pause(duration)` between two looks; false when the queue did not shrink
// for the bound.
template <typename Queued, typename Pause>
bool wait_until_sent(Queued queued, Pause pause) {
  ProgressBound bound;
  for (int before = queued(); before > 0;) {
    pause(bound.pause());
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
