#include "port/driver/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

#include "port/driver/serial_speeds.h"

namespace portio {
namespace {

timespec as_timespec(std::chrono::microseconds duration) {
  return {static_cast<time_t>(duration.count() / 1000000), static_cast<long>(duration.count() % 1000000 * 1000)};
}

void pause_for(std::chrono::microseconds duration) {
  const timespec pause = as_timespec(duration);
  nanosleep(&pause, nullptr);  // woken early by a signal: one look the sooner, no harm
}

class SerialPort final : public PortBackend {
 public:
  SerialPort(int descriptor, std::string device)
      : descriptor_(descriptor), device_(std::move(device)), uart_(is_uart(descriptor)) {}
  // A line that moves is drained before it closes, however long a loaded
  // machine keeps this thread from looking: a flush here would drop bytes
  // already reported written (a pseudo-terminal's, still on their way to its
  // reader). A stalled line's queue is dropped, so that the kernel's close
  // does not wait for it up to the driver's closing time (30 s for most).
  ~SerialPort() override {
    if (!stalled_.empty() || !lost_.empty() || !wait_until_sent([this] { return queued(); }, pause_for))
      tcflush(descriptor_, TCOFLUSH);
    close(descriptor_);
  }
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  bool serves(std::uint16_t) const override { return true; }
  std::string describe() const override { return "serial " + device_; }

  // The line never blocks: a full buffer is waited on with poll, and the
  // byte written is waited on until the driver holds nothing, each within
  // the progress bound. A stalled line gets one try and no wait for room,
  // and none at all while its driver still holds bytes, so that every call
  // fails at once until the box reads again.
  bool write(std::uint16_t, std::uint8_t value) override {
    if (!stalled_.empty() && queued() > 0) return false;
    ProgressBound room;
    for (bool given_up = false;;) {
      const ssize_t written = ::write(descriptor_, &value, 1);
      if (written == 1) break;
      const int error = written < 0 ? errno : EIO;
      if (error == EINTR) continue;
      if (error != EAGAIN) {
        if (lost_.empty()) lost_ = lost_device(device_, error);
        return false;
      }
      if (!stalled_.empty() || given_up) return stall();
      const timespec wait = as_timespec(room.pause());
      pollfd line{descriptor_, POLLOUT, 0};
      ppoll(&line, 1, &wait, nullptr);  // woken early (a signal, room) or not: the loop tries again
      given_up = !room.look(false);
    }
    if (!wait_until_sent([this] { return queued(); }, pause_for)) return stall();
    stalled_.clear();
    last_sent_ = value;
    return true;
  }

  // The last byte that reached the device.
  std::uint8_t read(std::uint16_t) override { return last_sent_; }

  // A box unplugged is hung up by its driver, which poll shows without a
  // write; the next write would fail with EIO. A stalled line answers again
  // once its driver holds nothing and has room.
  std::string lost() override {
    pollfd line{descriptor_, POLLOUT, 0};
    const bool polled = lost_.empty() && poll(&line, 1, 0) == 1;
    if (polled && (line.revents & (POLLHUP | POLLERR | POLLNVAL))) lost_ = lost_device(device_, EIO);
    if (!lost_.empty()) return lost_;
    if (polled && (line.revents & POLLOUT) && queued() == 0) stalled_.clear();
    return stalled_;
  }
  bool stalled() const override { return lost_.empty() && !stalled_.empty(); }

  // Opening a USB serial port resets many boxes, and the last byte sent
  // must survive from one module call to the next.
  bool needs_library_kept_loaded() const override { return true; }
  bool uses_baud() const override { return true; }

 private:
  // A UART names its chip; other lines (USB serial, a pseudo-terminal) do
  // not, and a USB serial chip's transmitter is known only from the status
  // it sends every few milliseconds (never, in an emulated one).
  static bool is_uart(int descriptor) {
    serial_struct line{};
    return ioctl(descriptor, TIOCGSERIAL, &line) == 0 && line.type != PORT_UNKNOWN;
  }

  // The bytes that the line's driver still holds: its output queue and, on
  // a UART, a byte still in the chip's buffer or transmitter. What each
  // driver counts is in docs/driver-library.md ("What a line shows of its
  // queue"); a pseudo-terminal shows none.
  int queued() const {
    int count = 0;
    if (ioctl(descriptor_, TIOCOUTQ, &count) != 0) count = 0;
    unsigned int transmitter = 0;
    if (count == 0 && uart_ && ioctl(descriptor_, TIOCSERGETLSR, &transmitter) == 0 &&
        !(transmitter & TIOCSER_TEMT))
      count = 1;
    return count;
  }

  // The byte is lost: what the driver holds is dropped, so that it never
  // reaches the box late. Only that: bytes it does not show (a
  // pseudo-terminal's, in its reader's buffer) were reported written.
  bool stall() {
    if (queued() > 0) tcflush(descriptor_, TCOFLUSH);
    if (stalled_.empty()) stalled_ = stalled_device(device_, serial_write_bound.count());
    return false;
  }

  const int descriptor_;
  const std::string device_;
  const bool uart_;
  std::uint8_t last_sent_ = 0;
  std::string stalled_;  // the user's line while the box takes no bytes
};

std::string known_speeds() {
  std::string list;
  for (const auto& known : serial_speeds) list += (list.empty() ? "" : ", ") + std::string(known.text);
  return list;
}

// 8 data bits, no parity, 1 stop bit; no translation of any byte in either
// direction (a 10 stays 10, 17 and 19 are no flow-control characters); no
// hardware flow control, and the modem lines do not gate sending.
bool set_raw_mode(int descriptor, speed_t speed) {
  termios mode{};
  if (tcgetattr(descriptor, &mode) != 0) return false;
  cfmakeraw(&mode);  // 8 bits, no parity, no translation, no XON/XOFF on output
  mode.c_iflag &= ~(IXOFF | IXANY);
  mode.c_cflag &= ~(CSTOPB | CRTSCTS);
  mode.c_cflag |= CLOCAL | CREAD;
  mode.c_cc[VMIN] = 0;
  mode.c_cc[VTIME] = 0;
  return cfsetispeed(&mode, speed) == 0 && cfsetospeed(&mode, speed) == 0 &&
         tcsetattr(descriptor, TCSANOW, &mode) == 0;
}

std::string open_fix(int error) {
  if (error == EACCES || error == EPERM)
    return "add your user to the dialout group (sudo usermod -aG dialout $USER, then log in again) "
           "or give the device to your group with a udev rule";
  if (error == EBUSY) return "another program holds the port: close it (a serial monitor, ModemManager)";
  return "check the name in PORTIO_DEVICE (a trigger box: is it plugged in? ls /dev/ttyACM* /dev/ttyUSB*)";
}

}  // namespace

OpenedBackend open_serial_port(const std::string& device, const std::string& baud) {
  speed_t speed;
  if (!speed_of(baud, speed))
    return {nullptr, device_failure("use", device, EINVAL,
                                    "set PORTIO_BAUD to one of " + known_speeds() + " (default " + default_baud + ")")};
  // Never blocking: not on the carrier line while opening, nor on a full
  // buffer while writing.
  const int descriptor = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) {
    const int error = errno;
    return {nullptr, device_failure("open", device, error, open_fix(error))};
  }
  if (!isatty(descriptor) || !set_raw_mode(descriptor, speed)) {
    const int error = errno;
    close(descriptor);
    return {nullptr, device_failure("use", device, error,
                                    "PORTIO_DEVICE must name a parallel port (/dev/parportN), a serial port "
                                    "(/dev/ttyACM0, /dev/ttyUSB0), /dev/port or a regular file")};
  }
  return {std::make_unique<SerialPort>(descriptor, device), {}};
}

}  // namespace portio
