// The serial backend through a real pseudo-terminal pair: the kernel's
// terminal layer sees exactly what a trigger box on /dev/ttyACM0 would.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <ostream>

#include "port/driver/serial_port.h"
#include "tests/driver/driver_test_support.h"

namespace {

using driver_test::PseudoTerminal;
using Bytes = std::vector<std::uint8_t>;

// Line feed, carriage return, XON, XOFF, and bytes a terminal may translate
// or swallow.
const Bytes awkward_bytes = {10, 13, 17, 19, 255, 0, 3, 4, 127, 10};

std::unique_ptr<portio::PortBackend> open_box(const PseudoTerminal& box, const std::string& baud = "115200") {
  portio::OpenedBackend opened = portio::open_serial_port(box.terminal_name(), baud);
  EXPECT_TRUE(opened.backend) << opened.failure;
  return std::move(opened.backend);
}

TEST(SerialPort, EveryByteArrivesUnchangedAndInOrderWhateverTheAddress) {
  PseudoTerminal box;
  const auto port = open_box(box);
  std::uint16_t address = 888;
  for (const std::uint8_t byte : awkward_bytes) EXPECT_TRUE(port->write(address++, byte));
  EXPECT_EQ(box.arrived(), awkward_bytes);
}

// The same bytes through the terminal as it comes: the check above would see
// a mode left cooked.
TEST(SerialPort, ACookedTerminalWouldChangeTheBytes) {
  PseudoTerminal box;
  for (const std::uint8_t byte : awkward_bytes) ASSERT_EQ(write(box.terminal(), &byte, 1), 1);
  EXPECT_NE(box.arrived(), awkward_bytes);
}

// The other side sending XOFF stops a terminal with software flow control:
// the write would then wait for ever, so an alarm ends the test instead.
TEST(SerialPort, KeepsSendingAfterTheBoxSendsXoff) {
  PseudoTerminal box;
  const auto port = open_box(box);
  const std::uint8_t xoff = 19;
  ASSERT_EQ(write(box.controller(), &xoff, 1), 1);
  usleep(20000);
  alarm(5);
  EXPECT_TRUE(port->write(888, 42));
  alarm(0);
  EXPECT_EQ(box.arrived(), Bytes{42});
}

using Clock = std::chrono::steady_clock;

// Writes to a box that reads nothing until a write fails; returns how many
// bytes went, and how long the failed write took.
std::pair<std::size_t, Clock::duration> fill_until_stalled(portio::PortBackend& port) {
  for (std::size_t sent = 0; sent < 1000000; ++sent) {
    const auto started = Clock::now();
    if (!port.write(888, static_cast<std::uint8_t>(sent))) return {sent, Clock::now() - started};
  }
  return {0, {}};
}

// A box that stops reading: once the line's buffer is full, a write fails
// after the bound instead of waiting for ever, and the line reports itself
// stalled, without a wait, until the box reads again; then it answers again.
TEST(SerialPort, ABoxThatStopsReadingStallsTheLineUntilItReadsAgain) {
  PseudoTerminal box;
  const auto port = open_box(box);
  const auto [sent, failed_after] = fill_until_stalled(*port);
  ASSERT_GT(sent, 0u) << "no write failed";
  EXPECT_GE(failed_after, portio::serial_write_bound);
  EXPECT_LT(failed_after, std::chrono::seconds(10));  // a hang, not a loaded machine (the bound counts looks)
  EXPECT_TRUE(port->stalled());
  EXPECT_TRUE(driver_test::tells_the_user(port->lost(), box.terminal_name(), 0, "fail at once until it takes bytes"));
  const auto again = Clock::now();
  EXPECT_FALSE(port->write(888, 1));
  EXPECT_LT(Clock::now() - again, portio::serial_write_bound);
  EXPECT_EQ(box.arrived(0).size(), sent);  // every byte that went, none that failed
  EXPECT_EQ(port->lost(), "");
  EXPECT_FALSE(port->stalled());
  EXPECT_TRUE(port->write(888, 42));
  EXPECT_EQ(box.arrived(), Bytes{42});
}

// The progress bound over a queue that the test drains itself, in the time
// that the pauses were meant to last: a line that moves is waited on for as
// long as it moves (a slow line, or looks that came late on a loaded
// machine); one that stops is given up after the bound.
using std::chrono::milliseconds;
struct QueueCase {
  const char* name;
  int bytes;                  // queued when the wait starts
  milliseconds per_byte;      // the line sends one byte in this time; 0: never
  int stops_with;             // bytes still queued when it stops sending
  bool sent;                  // what the wait says
  milliseconds waited_least;  // how long the pauses were meant to last, at least
};
std::ostream& operator<<(std::ostream& out, const QueueCase& queue) { return out << queue.name; }

class ProgressBoundTest : public ::testing::TestWithParam<QueueCase> {};

TEST_P(ProgressBoundTest, WaitsWhileTheLineMovesAndNoLonger) {
  const QueueCase& line = GetParam();
  int queued = line.bytes;
  std::chrono::microseconds waited{0}, since_byte{0};
  const bool sent = portio::wait_until_sent([&] { return queued; },
                                            [&](std::chrono::microseconds pause) {
                                              waited += pause;
                                              since_byte += pause;
                                              if (line.per_byte.count() && since_byte >= line.per_byte &&
                                                  queued > line.stops_with) {
                                                --queued;
                                                since_byte = {};
                                              }
                                            });
  EXPECT_EQ(sent, line.sent);
  EXPECT_GE(waited, line.waited_least);
  // Given up within a pause of the bound after the line's last move (each
  // byte sent may take up to a pause more than its time).
  if (!line.sent) {
    EXPECT_LT(waited, line.waited_least + milliseconds(1 + line.bytes - line.stops_with));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ProgressBoundTest,
    ::testing::Values(QueueCase{"Empty", 0, {}, 0, true, {}},
                      QueueCase{"Stuck", 1, {}, 0, false, portio::serial_write_bound},
                      QueueCase{"SlowButMoving", 20, milliseconds(45), 0, true, milliseconds(20 * 45)},
                      QueueCase{"StopsHalfWay", 4, milliseconds(10), 2, false, milliseconds(2 * 10) + portio::serial_write_bound}),
    [](const auto& info) { return std::string(info.param.name); });

// A pseudo-terminal shows no queue: what its reader has not read is in the
// reader's buffer, where the writer cannot see it. So a write to one returns
// at once, and a reader that stopped is found only when that buffer is full
// (above).
TEST(SerialPort, APseudoTerminalShowsNoQueue) {
  PseudoTerminal box;
  const auto port = open_box(box);
  for (int byte = 0; byte < 1000; ++byte) ASSERT_TRUE(port->write(888, static_cast<std::uint8_t>(byte)));
  int queued = -1;
  ASSERT_EQ(ioctl(box.terminal(), TIOCOUTQ, &queued), 0);
  EXPECT_EQ(queued, 0);
  EXPECT_EQ(box.arrived(0).size(), 1000u);
}

struct SpeedCase {
  const char* baud;
  speed_t speed;
};
// Test names show the case, not its bytes.
std::ostream& operator<<(std::ostream& out, const SpeedCase& speed) { return out << speed.baud; }

class SerialModeTest : public ::testing::TestWithParam<SpeedCase> {};

TEST_P(SerialModeTest, SetsRaw8N1WithoutFlowControlAtTheSpeed) {
  PseudoTerminal box;
  const auto port = open_box(box, GetParam().baud);
  termios mode{};
  ASSERT_EQ(tcgetattr(box.terminal(), &mode), 0);
  EXPECT_EQ(mode.c_iflag & (IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY), 0u);
  EXPECT_EQ(mode.c_oflag & OPOST, 0u);
  EXPECT_EQ(mode.c_lflag & (ECHO | ECHONL | ICANON | ISIG | IEXTEN), 0u);
  EXPECT_EQ(mode.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), tcflag_t{CS8});
  EXPECT_EQ(mode.c_cflag & CLOCAL, tcflag_t{CLOCAL});
  EXPECT_EQ(cfgetospeed(&mode), GetParam().speed);
  EXPECT_EQ(cfgetispeed(&mode), GetParam().speed);
}

INSTANTIATE_TEST_SUITE_P(Speeds, SerialModeTest,
                         ::testing::Values(SpeedCase{portio::default_baud, B115200}, SpeedCase{"9600", B9600},
                                           SpeedCase{"921600", B921600}));

// A box has no read-back: a read gives the last byte sent, at any address.
TEST(SerialPort, ReadsTheLastByteSent) {
  PseudoTerminal box;
  const auto port = open_box(box);
  EXPECT_EQ(port->read(888), 0);
  port->write(888, 19);
  EXPECT_EQ(port->read(889), 19);
  port->write(1, 255);
  EXPECT_EQ(port->read(888), 255);
  EXPECT_TRUE(port->serves(0) && port->serves(65535));
  EXPECT_TRUE(port->needs_library_kept_loaded());
}

struct RefusalCase {
  const char* name;
  std::string device, baud;
  int error;
  const char* fix;
};
std::ostream& operator<<(std::ostream& out, const RefusalCase& refusal) { return out << refusal.name; }

class SerialRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SerialRefusalTest, GivesOneLineAndNoBackend) {
  const RefusalCase& refusal = GetParam();
  const portio::OpenedBackend opened = portio::open_serial_port(refusal.device, refusal.baud);
  EXPECT_FALSE(opened.backend);
  EXPECT_TRUE(driver_test::tells_the_user(opened.failure, refusal.device, refusal.error, refusal.fix));
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, SerialRefusalTest,
    ::testing::Values(RefusalCase{"Unplugged", "/dev/ttyACM99", "115200", ENOENT, "is it plugged in?"},
                      RefusalCase{"NotATerminal", "/dev/null", "115200", ENOTTY, "PORTIO_DEVICE must name"},
                      RefusalCase{"UnknownSpeed", "/dev/ptmx", "115201", EINVAL, "set PORTIO_BAUD to one of"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
