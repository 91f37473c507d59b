// lptStrobe against the substitute host: messages, the pulse timelines, and
// pulses that overlap, switch libraries or come in bursts. Each test ends by
// running the exit handler, which lets every pulse end and joins every
// worker, so the record is complete when it is read. Time bounds only catch a
// pulse cut short or a reset that never comes; how late a reset is belongs to
// the benchmark.
#include <chrono>
#include <limits>
#include <thread>

#include "port/binding.h"
#include "tests/port/port_test_support.h"

namespace {

using namespace port_test;
using namespace substitute_host;
using std::chrono::milliseconds;

// Milliseconds from write `from` to write `to` (or from the time `from_ns`);
// NaN, which fails every bound, when the record is too short.
double gap_ms(const std::vector<recorded_write>& writes, std::size_t from, std::size_t to) {
  if (to >= writes.size()) return std::numeric_limits<double>::quiet_NaN();
  return (writes[to].time_ns - writes[from].time_ns) / 1e6;
}
double gap_ms(std::int64_t from_ns, const std::vector<recorded_write>& writes, std::size_t to) {
  if (to >= writes.size()) return std::numeric_limits<double>::quiet_NaN();
  return (writes[to].time_ns - from_ns) / 1e6;
}

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct expected_write {
  std::uint16_t address, value;
};

class LptStrobeTest : public PortModuleTest {
 protected:
  // Sends one pulse; returns the time just before the call.
  std::int64_t strobe(const std::vector<const mxArray*>& inputs) {
    const std::int64_t before = now_ns();
    expect_clean_success(call(0, inputs));
    return before;
  }

  // Waits for every pulse to end, then checks the whole record in order.
  std::vector<recorded_write> finished_record(const std::vector<expected_write>& expected) {
    run_exit_handler();
    const auto writes = driver.writes();
    EXPECT_EQ(writes.size(), expected.size());
    for (std::size_t i = 0; i < writes.size() && i < expected.size(); ++i) {
      EXPECT_EQ(writes[i].address, expected[i].address) << "write " << i;
      EXPECT_EQ(writes[i].value, expected[i].value) << "write " << i;
    }
    return writes;
  }
};

TEST_F(LptStrobeTest, PutsTheValueOnThePortBeforeReturningAndResetsAfterTheDuration) {
  strobe({scalar(888), scalar(255)});
  const auto during = driver.writes();
  ASSERT_GE(during.size(), 1u);
  EXPECT_EQ(during[0].address, 888);
  EXPECT_EQ(during[0].value, 255);
  const auto writes = finished_record({{888, 255}, {888, 0}});
  EXPECT_GE(gap_ms(writes, 0, 1), 10);  // the default duration
}

TEST_F(LptStrobeTest, KeepsEachPulseAtLeastAsLongAsAsked) {
  struct pulse_case {
    std::uint16_t value;
    std::vector<const mxArray*> timing;  // duration and delay inputs
    double duration_ms;
  };
  const pulse_case cases[] = {
      {1, {scalar(0)}, 0},
      {2, {scalar(2.9)}, 2},  // truncated
      {3, {scalar(-5)}, 0},   // negative counts as 0
      {4, {scalar(25), scalar(0)}, 25},
      {5, {numeric_array(mxINT8_CLASS, {1, 1}, {15})}, 15},
  };
  for (const pulse_case& c : cases) {
    SCOPED_TRACE(c.value);
    driver.clear();
    std::vector<const mxArray*> inputs{scalar(888), scalar(c.value)};
    inputs.insert(inputs.end(), c.timing.begin(), c.timing.end());
    strobe(inputs);
    const auto writes = finished_record({{888, c.value}, {888, 0}});
    EXPECT_GE(gap_ms(writes, 0, 1), c.duration_ms);
  }
}

TEST_F(LptStrobeTest, WritesADelayedValueFromTheWorker) {
  const std::int64_t before = strobe({scalar(888), scalar(9), scalar(20), scalar(5)});
  const auto writes = finished_record({{888, 9}, {888, 0}});
  EXPECT_GE(gap_ms(before, writes, 0), 5);
  EXPECT_GE(gap_ms(writes, 0, 1), 20);
}

TEST_F(LptStrobeTest, APulseOfValueZeroWritesZeroTwice) {
  strobe({scalar(888), scalar(0)});
  finished_record({{888, 0}, {888, 0}});
}

TEST_F(LptStrobeTest, ALaterValueOnTheSamePortLeavesTheResetToTheLaterPulse) {
  strobe({scalar(888), scalar(5), scalar(1000)});
  std::this_thread::sleep_for(milliseconds(20));
  strobe({scalar(888), scalar(7), scalar(100)});
  const auto writes = finished_record({{888, 5}, {888, 7}, {888, 0}});
  EXPECT_GE(gap_ms(writes, 1, 2), 100);
}

TEST_F(LptStrobeTest, TheFirstToEndOfTwoPulsesWithOneValueResetsBoth) {
  strobe({scalar(888), scalar(5), scalar(1000)});
  const std::int64_t second = strobe({scalar(888), scalar(5), scalar(50)});
  const auto writes = finished_record({{888, 5}, {888, 5}, {888, 0}});
  // Cut short by the second pulse's reset, long before its own 1000 ms.
  EXPECT_GE(gap_ms(second, writes, 2), 50);
}

TEST_F(LptStrobeTest, APulseOnAnotherPortKeepsTheFirstPortSet) {
  strobe({scalar(888), scalar(1), scalar(1000)});
  strobe({scalar(890), scalar(2), scalar(50)});
  finished_record({{888, 1}, {890, 2}, {890, 0}});
}

TEST_F(LptStrobeTest, AWorkerWritesThroughTheLibraryItWasStartedWith) {
  DriverRecorder first(spare_driver);
  first.clear();
  use_driver(spare_driver);
  strobe({scalar(888), scalar(5), scalar(200)});
  use_driver(full_driver);
  strobe({scalar(890), scalar(5), scalar(1000)});
  // The first worker resets through the library it holds, not the one IO_LIB
  // names now; the second then finds 0 and writes nothing.
  finished_record({{890, 5}});
  const auto first_writes = first.writes();
  ASSERT_EQ(first_writes.size(), 2u);
  EXPECT_EQ(first_writes[1].address, 888);
  EXPECT_EQ(first_writes[1].value, 0);
}

TEST_F(LptStrobeTest, ReleasesTheLibraryWhenThePulseIsOver) {
  use_driver(spare_driver);
  strobe({scalar(888), scalar(5), scalar(30)});
  EXPECT_TRUE(library_loaded(spare_driver));  // held by the pending pulse
  run_exit_handler();
  EXPECT_FALSE(library_loaded(spare_driver));
}

TEST_F(LptStrobeTest, ABurstOfShortPulsesEndsWithEveryPortReset) {
  constexpr int pulses = 400;
  for (int i = 0; i < pulses; ++i)
    strobe({scalar(888 + i % 3), scalar(1 + i % 255), scalar(i % 3), scalar(i % 2)});
  run_exit_handler();
  const auto writes = driver.writes();
  EXPECT_GE(writes.size(), static_cast<std::size_t>(pulses));
  EXPECT_LE(writes.size(), static_cast<std::size_t>(2 * pulses));
  // After the last call only resets follow, and the last pulse's value is
  // reset by its own worker or by an earlier one with the same value.
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes.back().value, 0);
}

TEST_F(LptStrobeTest, ReportsEachBindingFailureAndStartsNoPulse) {
  expect_binding_failures({scalar(888), scalar(1)}, 0, port::load_failed_check_io_lib);
  run_exit_handler();
}

TEST_F(LptStrobeTest, RejectsWrongArgumentsBeforeLoadingAnything) {
  const char* count_message = "Two or three or four input arguments required";
  expect_rejected({
      {"one input", {scalar(888)}, 0, count_message},
      {"five inputs", {scalar(888), scalar(1), scalar(10), scalar(0), scalar(0)}, 0, count_message},
      {"inputs before outputs", {scalar(888)}, 1, count_message},
      {"an output", {scalar(888), scalar(1)}, 1, "No output argument allowed"},
      {"empty address", {empty(), scalar(1)}, 0, "The port address must be a non-empty real numeric array."},
      {"text value", {scalar(888), text("a")}, 0, "The value must be a non-empty real numeric array."},
      {"empty duration", {scalar(888), scalar(1), empty()}, 0, "The duration must be a non-empty real numeric array."},
      {"complex delay", {scalar(888), scalar(1), scalar(10), complex_array({1, 1})}, 0,
       "The delay must be a non-empty real numeric array."},
  });
}

TEST(PulseMilliseconds, TruncatesAndHoldsToTheSleepableRange) {
  struct case_ {
    double input;
    std::int32_t expected;
  };
  const case_ cases[] = {
      {10, 10}, {2.9, 2}, {0, 0}, {-0.5, 0}, {-5, 0},
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {1e12, std::numeric_limits<std::int32_t>::max()},
      {std::numeric_limits<double>::infinity(), std::numeric_limits<std::int32_t>::max()},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(port::milliseconds(scalar(c.input)), c.expected);
  }
  reset();
}

}  // namespace
