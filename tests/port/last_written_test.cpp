// The last-written rule alone, without threads: which reset it writes, and
// which pending pulse a new pulse of the same value collides with.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "port/last_written.h"

namespace {

using port::pulse_span;
using port::pulse_time;
using std::chrono::milliseconds;

pulse_time at(int ms) { return pulse_time{} + milliseconds(ms); }

TEST(LastWrittenRule, ResetsOnlyWhileTheLastValueIsThePulsesOwnOnWhateverPort) {
  port::last_written rule;
  EXPECT_TRUE(rule.calls_for_reset(0));  // nothing written yet: 0
  rule.wrote({1, 888, 5, at(0), 5});
  EXPECT_TRUE(rule.calls_for_reset(5));
  rule.wrote({2, 890, 6, at(1), 6});  // another port: still the latest value
  EXPECT_FALSE(rule.calls_for_reset(5));
  EXPECT_TRUE(rule.calls_for_reset(6));
  rule.wrote({3, 888, 5, at(2), 5});
  EXPECT_TRUE(rule.calls_for_reset(5));  // values only: pulse 1's reset would end pulse 3
  EXPECT_EQ(rule.last().pulse, 3u);
  EXPECT_EQ(rule.last().address, 888);
  EXPECT_FALSE(rule.reset_by_same_value(5));
  rule.wrote({1, 888, 0, at(3), 5});  // pulse 1's reset: pulse 3 was ended by a pulse of its value
  EXPECT_TRUE(rule.reset_by_same_value(5));
  EXPECT_FALSE(rule.reset_by_same_value(6));
  rule.wrote({4, 888, 0, at(4), 0});  // a pulse of value 0 is no reset
  EXPECT_FALSE(rule.reset_by_same_value(0));
}

TEST(LastWrittenRule, FindsThePendingPulseOfTheSameValueWhoseSpanOverlaps) {
  const std::vector<pulse_span> pending = {
      {1, 888, 5, at(0), at(100)},
      {2, 888, 5, at(0), at(50)},   // the earliest reset of value 5
      {3, 890, 6, at(0), at(500)},
      {4, 888, 5, at(400), at(450)},  // delayed: its value comes later
  };
  struct case_ {
    const char* what;
    pulse_span added;
    std::uint64_t found;  // 0: none
  };
  const case_ cases[] = {
      {"overlapping two of one value: the earlier reset", {9, 888, 5, at(10), at(30)}, 2},
      {"another value", {9, 888, 7, at(10), at(30)}, 0},
      {"another port, same value", {9, 892, 6, at(10), at(30)}, 3},
      {"after every reset of its value but the delayed one's", {9, 888, 5, at(120), at(200)}, 0},
      {"reaching into the delayed one's span", {9, 888, 5, at(120), at(420)}, 4},
      {"starting as a reset ends: no overlap", {9, 888, 5, at(100), at(300)}, 0},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.what);
    const auto found = port::same_value_pending(pending, c.added);
    EXPECT_EQ(found ? found->number : 0u, c.found);
  }
}

}  // namespace
