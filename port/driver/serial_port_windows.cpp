// A trigger box on a COM port (COM3, \\.\COM12), served by Windows' own
// serial driver, without a kernel driver of ours (see serial_port.h).
//
// Every write is overlapped and waited on for at most serial_write_bound,
// then cancelled: a box that stops reading never holds a call longer. (The
// port's own write timeouts would serve on Windows, but not every serial
// layer honours them; a wait on the overlapped write bounds it everywhere.)
#include <windows.h>

#include <chrono>
#include <cctype>
#include <utility>

#include "port/driver/serial_port.h"
#include "port/driver/windows_reason.h"

namespace portio {
namespace {

using steady = std::chrono::steady_clock;

class SerialPort final : public PortBackend {
 public:
  SerialPort(HANDLE line, HANDLE written, std::string device)
      : line_(line), written_(written), device_(std::move(device)) {}
  // What is queued gets the write bound to leave; what a stalled box has not
  // taken by then is dropped, so closing never waits longer.
  ~SerialPort() override {
    const auto deadline = steady::now() + (stalled_.empty() ? serial_write_bound : steady::duration::zero());
    while (queued() > 0 && steady::now() < deadline) Sleep(1);
    PurgeComm(line_, PURGE_TXABORT | PURGE_TXCLEAR);
    CloseHandle(line_);
    CloseHandle(written_);
  }
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  bool serves(std::uint16_t) const override { return true; }
  std::string describe() const override { return "serial " + device_; }

  // A stalled line gets no wait at all, so that every call fails at once
  // until the box reads again. The byte stays alive until the write has
  // completed or its cancellation has.
  bool write(std::uint16_t, std::uint8_t value) override {
    OVERLAPPED request{};
    request.hEvent = written_;
    if (!WriteFile(line_, &value, 1, nullptr, &request)) {
      const DWORD error = GetLastError();
      if (error != ERROR_IO_PENDING) return lose(error);
      const DWORD wait = stalled_.empty() ? static_cast<DWORD>(serial_write_bound.count()) : 0;
      if (WaitForSingleObject(written_, wait) != WAIT_OBJECT_0) CancelIoEx(line_, &request);
    }
    DWORD sent = 0;
    if (!GetOverlappedResult(line_, &request, &sent, TRUE) && GetLastError() != ERROR_OPERATION_ABORTED)
      return lose(GetLastError());
    if (sent == 1) {
      stalled_.clear();
      last_sent_ = value;
      return true;
    }
    if (stalled_.empty()) {
      stalled_ = stalled_device(device_, serial_write_bound.count());
      queued_at_stall_ = queued();
    }
    stall_told_ = false;
    return false;
  }

  // The last byte that reached the device.
  std::uint8_t read(std::uint16_t) override { return last_sent_; }

  // A box unplugged leaves a handle whose every call fails; a stalled line
  // whose queue has shrunk since (the box reads again) answers again.
  std::string lost() override {
    if (!lost_.empty()) return lost_;
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(line_, &errors, &status)) {
      lose(GetLastError());
      return lost_;
    }
    // A driver that shows no queue at all (Wine's, on a pseudo-terminal)
    // gives the line a bounded try at every call instead, once the failed
    // write has been told.
    if (!stalled_.empty() && stall_told_ && (status.cbOutQue == 0 || status.cbOutQue < queued_at_stall_))
      stalled_.clear();
    stall_told_ = true;
    return stalled_;
  }
  bool stalled() const override { return lost_.empty() && !stalled_.empty(); }

  // Opening a USB serial port resets many boxes, and the last byte sent
  // must survive from one module call to the next.
  bool needs_library_kept_loaded() const override { return true; }
  bool uses_baud() const override { return true; }

 private:
  bool lose(DWORD error) {
    if (lost_.empty()) lost_ = lost_device(device_, windows_reason(error));
    return false;
  }
  // Bytes the driver holds that have not left yet.
  DWORD queued() const {
    DWORD errors = 0;
    COMSTAT status{};
    return ClearCommError(line_, &errors, &status) ? status.cbOutQue : 0;
  }

  const HANDLE line_;
  const HANDLE written_;  // the overlapped writes' event
  const std::string device_;
  std::uint8_t last_sent_ = 0;
  std::string stalled_;  // the user's line while the box takes no bytes
  DWORD queued_at_stall_ = 0;
  bool stall_told_ = true;  // lost() has given the stall since the last write found it
};

// COM3 is opened as \\.\COM3, the form that also reaches COM10 and above; a
// name with a folder in it is opened as it is.
std::string device_path(const std::string& device) {
  return device.find_first_of("\\/:") == std::string::npos ? "\\\\.\\" + device : device;
}

// A speed in bits per second, as decimal digits; 0 when the text is none.
DWORD speed_of(const std::string& baud) {
  if (baud.empty() || baud.size() > 9) return 0;
  DWORD speed = 0;
  for (const char digit : baud) {
    if (!std::isdigit(static_cast<unsigned char>(digit))) return 0;
    speed = speed * 10 + static_cast<DWORD>(digit - '0');
  }
  return speed;
}

// 8 data bits, no parity, 1 stop bit; every byte as it is (no byte
// discarded, none a flow-control character); no flow control, and the
// modem lines do not gate sending. DTR and RTS are raised, as an open on
// Linux raises them.
bool set_raw_mode(HANDLE line, DWORD speed) {
  DCB mode{};
  mode.DCBlength = sizeof mode;
  if (!GetCommState(line, &mode)) return false;
  mode.BaudRate = speed;
  mode.ByteSize = 8;
  mode.Parity = NOPARITY;
  mode.StopBits = ONESTOPBIT;
  mode.fBinary = TRUE;
  mode.fParity = FALSE;
  mode.fOutxCtsFlow = FALSE;
  mode.fOutxDsrFlow = FALSE;
  mode.fDtrControl = DTR_CONTROL_ENABLE;
  mode.fDsrSensitivity = FALSE;
  mode.fTXContinueOnXoff = TRUE;
  mode.fOutX = FALSE;
  mode.fInX = FALSE;
  mode.fErrorChar = FALSE;
  mode.fNull = FALSE;
  mode.fRtsControl = RTS_CONTROL_ENABLE;
  mode.fAbortOnError = FALSE;
  if (!SetCommState(line, &mode)) return false;
  // No timeouts of the port's own: the overlapped wait bounds each write,
  // and a read (never made) would return at once.
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  return SetCommTimeouts(line, &timeouts);
}

std::string open_fix(DWORD error) {
  if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION)
    return "another program holds the port: close it (a serial monitor, another Octave or MATLAB)";
  return "check the name in PORTIO_DEVICE: the box's COM port as Device Manager (\"Ports (COM & LPT)\") or mode in "
         "a console lists it, with the box plugged in";
}

}  // namespace

OpenedBackend open_serial_port(const std::string& device, const std::string& baud) {
  const DWORD speed = speed_of(baud);
  if (speed == 0)
    return {nullptr, device_failure("use", device, "PORTIO_BAUD is " + baud + ", not a speed in bits per second",
                                    std::string("set PORTIO_BAUD to the box's speed (default ") + default_baud + ")")};
  const HANDLE line = CreateFileA(device_path(device).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (line == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return {nullptr, device_failure("open", device, windows_reason(error), open_fix(error))};
  }
  const HANDLE written = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!written || !set_raw_mode(line, speed)) {
    const DWORD error = GetLastError();
    if (written) CloseHandle(written);
    CloseHandle(line);
    return {nullptr, device_failure("use", device, windows_reason(error),
                                    "PORTIO_DEVICE must name a COM port with a trigger box (COM3), at a speed "
                                    "the box takes (PORTIO_BAUD), or a port space file")};
  }
  return {std::make_unique<SerialPort>(line, written, device), {}};
}

}  // namespace portio
