// lptStrobe's Windows build driving a trigger box on COM1 through the
// Windows driver library (portio.dll), under Wine: com_port_box.py maps COM1
// to a pseudo-terminal, reads what arrives there with its arrival times, and
// stops reading, unplugs or plugs the box back when this program asks (see
// there). The tests run in this order in one process, as a session would:
// the library keeps the line open from one call to the next.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "host/port_driver.h"
#include "substitute_host.h"

namespace {

using namespace substitute_host;

constexpr char documented_failure[] = "Parellel Port library is not loaded.(Try running as an administrator).\n";
constexpr char closed_warning[] = "lptStrobe:driverClosed";

struct Arrival {
  long long microseconds;  // wall-clock time since the epoch
  int byte;
};

std::string ask_box(const std::string& request) {
  std::printf("box: %s\n", request.c_str());
  std::fflush(stdout);
  std::string answer;
  std::getline(std::cin, answer);
  return answer;
}

// The next `count` bytes at the box, waiting for them (the box gives up
// after 10 s and answers with what it has).
std::vector<Arrival> arrived(std::size_t count) {
  std::istringstream answer(ask_box("arrived " + std::to_string(count)));
  std::vector<Arrival> bytes;
  for (Arrival next; answer >> next.microseconds >> next.byte;) bytes.push_back(next);
  return bytes;
}

std::vector<int> values_of(const std::vector<Arrival>& bytes) {
  std::vector<int> values;
  for (const Arrival& arrival : bytes) values.push_back(arrival.byte);
  return values;
}

long long wall_clock_microseconds() {
  FILETIME now;
  GetSystemTimePreciseAsFileTime(&now);
  const long long ticks = (static_cast<long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  return (ticks - 116444736000000000LL) / 10;  // from 100 ns since 1601
}

void set_environment(const char* name, const char* value) { _putenv_s(name, value); }

std::string folder() { return std::getenv("COM_BOX_FOLDER"); }
std::string trace_path() { return folder() + "/trace"; }

// The trace's lines from `first` on, as (time, address, value).
struct Traced {
  long long microseconds;
  int address, value;
};
std::vector<Traced> traced(std::size_t first = 0) {
  std::ifstream file(trace_path());
  std::vector<Traced> lines;
  for (Traced line; file >> line.microseconds >> line.address >> line.value;) lines.push_back(line);
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min(first, lines.size())));
  return lines;
}

// One call; the host's arrays and globals go with it, as at the end of a
// host's call.
CallResult strobe(double value, double duration_ms) {
  set_global("IO_LIB", text(PORTIO_LIBRARY));
  const CallResult result = call(0, {scalar(888), scalar(value), scalar(duration_ms)});
  reset();
  return result;
}

bool warned(const CallResult& result, const std::string& identifier, const std::vector<std::string>& parts) {
  for (const HostWarning& warning : result.warnings) {
    if (warning.identifier != identifier) continue;
    bool all = true;
    for (const std::string& part : parts) all = all && warning.message.find(part) != std::string::npos;
    if (all) return true;
  }
  return false;
}

std::string warnings_of(const CallResult& result) {
  std::string text;
  for (const HostWarning& warning : result.warnings) text += warning.identifier + ": " + warning.message + "\n";
  return text;
}

class ComPortBox : public ::testing::Test {
 protected:
  void SetUp() override {
    reset();
    set_environment("PORTIO_DEVICE", "COM1");
    set_environment("PORTIO_TRACE", trace_path().c_str());
    set_environment("LPTSTROBE_PRIORITY", "0");
    // No timing warnings on a loaded machine: the box's clock checks the widths.
    ASSERT_FALSE(call(0, {text("timing"), text("threshold"), scalar(1e6)}).failed);
    reset();
  }
  void TearDown() override {
    run_exit_handler();
    reset();
  }
};

// 300 pulses, every byte value 1 to 255 among them (10, 13, 17 and 19
// included), each waited for before the next: the value, then its reset,
// no earlier than the duration after the call, in the box and in the trace.
TEST_F(ComPortBox, PulsesArriveInOrderWithTheirResets) {
  constexpr int pulses = 300;
  const std::size_t traced_before = traced().size();
  int wrong = 0;
  for (int pulse = 0; pulse < pulses && wrong < 5; ++pulse) {
    const int value = pulse % 255 + 1, duration_ms = 1 + pulse % 8;
    const long long called = wall_clock_microseconds();
    const CallResult result = strobe(value, duration_ms);
    ASSERT_FALSE(result.failed) << result.message << warnings_of(result);
    const std::vector<Arrival> bytes = arrived(2);
    const bool in_order = values_of(bytes) == std::vector<int>{value, 0};
    const bool wide_enough = in_order && bytes[1].microseconds - called >= duration_ms * 1000LL;
    const std::string reset_after =
        in_order ? ", reset after " + std::to_string(bytes[1].microseconds - called) + " us" : "";
    EXPECT_TRUE(in_order && wide_enough) << "pulse " << pulse << " of " << value << " for " << duration_ms
                                         << " ms: " << ::testing::PrintToString(values_of(bytes)) << reset_after;
    wrong += !(in_order && wide_enough);
  }
  // The box may read the last reset before the driver has traced it: the
  // trace's line comes once the write has returned.
  std::vector<Traced> lines = traced(traced_before);
  for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       lines.size() < 2u * pulses && std::chrono::steady_clock::now() < deadline; lines = traced(traced_before))
    Sleep(10);
  ASSERT_EQ(lines.size(), 2u * pulses);
  for (int pulse = 0; pulse < pulses; ++pulse) {
    const Traced& set = lines[2 * pulse];
    const Traced& reset = lines[2 * pulse + 1];
    EXPECT_TRUE(set.address == 888 && set.value == pulse % 255 + 1 && reset.address == 888 && reset.value == 0 &&
                reset.microseconds - set.microseconds >= (1 + pulse % 8) * 1000LL)
        << "pulse " << pulse;
  }
}

// What the preflight check (lptCheck) shows as the device behind an address:
// the box's COM port, as the user named it.
TEST_F(ComPortBox, NamesTheComPortThatServesAnAddress) {
  ASSERT_FALSE(strobe(6, 1).failed);
  ASSERT_EQ(values_of(arrived(2)), (std::vector<int>{6, 0}));
  const HMODULE library = LoadLibraryA(PORTIO_LIBRARY);
  ASSERT_NE(library, nullptr);
  const auto describe = reinterpret_cast<port_driver::describe_entry>(
      reinterpret_cast<void*>(GetProcAddress(library, port_driver::describe_name)));
  ASSERT_NE(describe, nullptr);
  char text[256];
  describe(888, text, sizeof text);
  EXPECT_STREQ(text, "serial COM1");
  FreeLibrary(library);
}

// A box that stops reading: once the line's buffer is full, the call whose
// byte finds no room fails within the bound, and every later call fails at
// once, naming COM1 and why; once the box reads again, so do the calls. The
// box gets exactly what the trace has.
TEST_F(ComPortBox, ABoxThatStopsReadingIsLostUntilItReadsAgain) {
  const std::size_t traced_before = traced().size();
  ASSERT_EQ(ask_box("stop"), "ok");
  int calls = 0;
  CallResult result;
  while (calls < 1000000 && !(result = strobe(calls % 250 + 1, 1)).failed) ++calls;
  ASSERT_TRUE(result.failed) << "no call failed after " << calls << " calls";
  EXPECT_EQ(result.message, documented_failure);
  EXPECT_GT(calls, 1000);  // the line's buffer took the first ones
  for (int call_after = 0; call_after < 3; ++call_after) {
    const auto started = std::chrono::steady_clock::now();
    result = strobe(7, 1);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(result.failed);
    EXPECT_LT(took, std::chrono::seconds(1));  // the bound is 50 ms; only a call that waits on the box takes seconds
    EXPECT_TRUE(warned(result, closed_warning, {"COM1", "took no byte"})) << warnings_of(result);
  }
  ASSERT_EQ(ask_box("read"), "ok");
  std::vector<int> sent;
  for (const Traced& line : traced(traced_before)) sent.push_back(line.value);
  EXPECT_EQ(values_of(arrived(sent.size())), sent);

  result = strobe(251, 5);
  EXPECT_FALSE(result.failed) << result.message << warnings_of(result);
  EXPECT_EQ(values_of(arrived(2)), (std::vector<int>{251, 0}));
}

// A box unplugged: its line closes and its name goes. Each call fails with
// the documented error, after a warning naming COM1 and the system's
// reason; plugged back (a new line at the same name), the next call opens
// it and the bytes arrive, without a restart.
TEST_F(ComPortBox, AnUnpluggedBoxFailsEveryCallUntilPluggedBack) {
  ASSERT_FALSE(strobe(8, 1).failed);
  ASSERT_EQ(values_of(arrived(2)), (std::vector<int>{8, 0}));
  ASSERT_EQ(ask_box("unplug"), "ok");
  for (int call_after = 0; call_after < 3; ++call_after) {
    const CallResult result = strobe(9, 1);
    EXPECT_TRUE(result.failed);
    EXPECT_EQ(result.message, documented_failure);
    EXPECT_TRUE(warned(result, closed_warning, {"COM1", "(error "})) << warnings_of(result);
  }
  ASSERT_EQ(ask_box("plug"), "ok");
  const CallResult result = strobe(12, 2);
  EXPECT_FALSE(result.failed) << result.message << warnings_of(result);
  EXPECT_EQ(values_of(arrived(2)), (std::vector<int>{12, 0}));
}

// What the user may get wrong: each call fails (or, for the trace, works
// without it) with a warning that names the cause, and COM1 then works again.
TEST_F(ComPortBox, NamesWhatIsWrongWithTheSettings) {
  struct Case {
    const char *variable, *value;
    bool fails;
    const char* identifier;
    std::vector<std::string> parts;
  };
  const std::string missing_folder = folder() + "/no-folder/trace";
  const Case cases[] = {
      {"PORTIO_DEVICE", "COM42", true, closed_warning, {"cannot open COM42", "(error ", "Device Manager"}},
      {"PORTIO_DEVICE", "\\\\.\\COM42", true, closed_warning, {"cannot open \\\\.\\COM42", "(error "}},
      {"PORTIO_DEVICE", "LPT1", true, closed_warning, {"LPT1", "no parallel port"}},
      {"PORTIO_DEVICE", "", true, closed_warning, {"PORTIO_DEVICE is not set", "COM3"}},
      {"PORTIO_BAUD", "fast", true, closed_warning, {"COM1", "PORTIO_BAUD is fast"}},
      {"PORTIO_TRACE", missing_folder.c_str(), false, "lptStrobe:driverNotice", {missing_folder, "(error "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
    set_environment(c.variable, c.value);
    const CallResult result = strobe(3, 1);
    EXPECT_EQ(result.failed, c.fails) << result.message;
    EXPECT_TRUE(warned(result, c.identifier, c.parts)) << warnings_of(result);
    if (!c.fails) {
      EXPECT_EQ(values_of(arrived(2)), (std::vector<int>{3, 0}));
    }
    SetUp();  // COM1, the trace and the speed as before
    set_environment("PORTIO_BAUD", "");
    const CallResult again = strobe(4, 1);
    EXPECT_FALSE(again.failed) << again.message << warnings_of(again);
    EXPECT_EQ(values_of(arrived(2)), (std::vector<int>{4, 0}));
  }
}

}  // namespace
