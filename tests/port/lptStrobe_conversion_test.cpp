// lptStrobe's conversion warnings against the substitute host: one per call,
// given before anything is loaded, and a pulse that follows the conversion.
#include <limits>

#include "tests/port/port_test_support.h"

namespace {

using namespace port_test;
using namespace substitute_host;

class LptStrobeConversionTest : public PulseModuleTest {};

TEST_F(LptStrobeConversionTest, WarnsOnceAboutEveryInputTheConversionChanges) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  // Duration and delay share this ending, since both are held to the same range of milliseconds.
  const std::string whole_ms = ": it must be a whole number of milliseconds from 0 to 2147483647.";
  // `address` and `value` are what the port should receive after conversion, not what was passed
  // in.
  struct warned_pulse {
    converted_call call;
    std::uint16_t address;
    std::uint8_t value;
  };
  // Conversion truncates fractions (2.5 becomes 2), raises negatives to 0 and holds large times to
  // 2147483647. The last row changes two inputs, yet expects one warning: both sentences joined in
  // input order, under the identifier of the first.
  const warned_pulse cases[] = {
      {{"whole numbers in range", {scalar(888), scalar(5), scalar(0), scalar(0)}, "", ""}, 888, 5},
      {{"NaN value", {scalar(888), scalar(nan)}, "lptStrobe:valueConverted",
        "The value NaN becomes 0: it must be a whole number from 0 to 255."}, 888, 0},
      {{"fractional address", {scalar(888.25), scalar(5)}, "lptStrobe:addressConverted",
        "The port address 888.25 becomes 888: it must be a whole number from 0 to 65535."}, 888, 5},
      {{"fractional duration", {scalar(888), scalar(5), scalar(2.5)}, "lptStrobe:durationConverted",
        "The duration 2.5 becomes 2" + whole_ms}, 888, 5},
      {{"duration beyond 2^31 - 1", {scalar(888), scalar(5), scalar(1e10)}, "lptStrobe:durationConverted",
        "The duration 10000000000 becomes 2147483647" + whole_ms}, 888, 5},
      {{"negative delay", {scalar(888), scalar(5), scalar(10), scalar(-3)}, "lptStrobe:delayConverted",
        "The delay -3 becomes 0" + whole_ms}, 888, 5},
      {{"two durations", {scalar(888), scalar(5), double_array({1, 2}, {10, 20})}, "lptStrobe:notScalar",
        "The duration has 2 elements: only the first is used."}, 888, 5},
      {{"two addresses, a negative duration", {double_array({1, 2}, {888, 632}), scalar(5), scalar(-1)},
        "lptStrobe:notScalar", "The port address has 2 elements: only the first is used. The duration -1 becomes 0" +
                                   whole_ms}, 888, 5},
  };
  for (const warned_pulse& c : cases) {
    SCOPED_TRACE(c.call.what);
    driver.clear();
    // No output is asked for, as lptStrobe allows none. The row held to 2147483647 ms, nearly 25
    // days, can show its reset here only because such a pulse is ended early.
    const warned_call done = expect_warned(c.call, 0);
    // The value at once, its reset when the pulse ends.
    ASSERT_EQ(done.writes.size(), 2u);
    // The size assertion above leaves the test when the record has another length, so both
    // elements exist from here on.
    EXPECT_EQ(done.writes[0].address, c.address);
    EXPECT_EQ(done.writes[0].value, c.value);
    EXPECT_EQ(done.writes[1].address, c.address);
    // In the NaN row the value itself became 0, so both writes are 0 and only their count shows
    // that the reset came.
    EXPECT_EQ(done.writes[1].value, 0);
  }
}

// Calls refused by a check give no conversion warning.
TEST_F(LptStrobeConversionTest, ARefusedCallGivesNoConversionWarning) {
  // Each row also holds an input that conversion would change: 888.5, a NaN value, or 300 as the
  // value. In the last row the delay, the fourth input, is refused before the 300 in the second is
  // warned about, so the checks on all inputs come before any warning.
  expect_rejected({
      {"five inputs", {scalar(888.5), scalar(5), scalar(10), scalar(0), scalar(0)}, 0,
       "Two or three or four input arguments required", "lptStrobe:inputCount"},
      {"an output", {scalar(888), scalar(std::numeric_limits<double>::quiet_NaN())}, 1, "No output argument allowed", "lptStrobe:outputCount"},
      {"a NaN delay", {scalar(888), scalar(300), scalar(10), scalar(std::numeric_limits<double>::quiet_NaN())}, 0,
       "The delay must be a finite number, not NaN or Inf.", "lptStrobe:inputNotFinite"},
  });
}

}  // namespace
