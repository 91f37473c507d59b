// The timing record on times the test gives it (lateness on both sides of
// the threshold, suppression, lost writes, the bound), and through lptStrobe
// on the virtual clock: suppression by a later pulse on the same port and on
// another, told at the next call with the suppressing write named; writes
// lost in a worker, told at the next call with the driver's reason, and the
// call's own write lost.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "host/port_driver.h"
#include "port/timing_record.h"
#include "tests/port/port_test_support.h"
#include "tests/port/virtual_clock.h"

namespace {

using namespace port_test;
using namespace substitute_host;
using port::pulse_time;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// Every time handed straight to a record below is an offset from this fixed point, so those
// results never depend on the real clock.
const pulse_time start{std::chrono::hours(2)};

// Each pulse's write times, in seconds on the pulse clock, for scripts that
// line triggers up with stimuli; NaN for each write not made.
TEST(TimingRecord, GivesEachPulsesWriteTimesOnThePulseClock) {
  // The four pulses end in four different ways: both writes made, the reset suppressed, both
  // writes lost, and nothing reported yet. The record only learns what these calls tell it, so the
  // times can be given in any pattern without waiting for them.
  port::timing_record record;
  const auto seconds = [](pulse_time t) { return port_platform::clock_seconds(t); };
  const std::uint64_t written = record.pulse_started(888, 1, false, start);
  // The last argument is when the reset falls due, 5 ms after start. The reset is then reported at
  // 6 ms, and the summary must give that actual time and not the due one.
  record.value_written(written, start, false, start + milliseconds(5));
  record.reset_written(written, start + milliseconds(6), false);
  const std::uint64_t suppressed = record.pulse_started(888, 2, false, start + milliseconds(10));
  record.value_written(suppressed, start + milliseconds(10), false, start + milliseconds(15));
  // The suppressing write named here, 3 on port 890 at 12 ms, is the value of the pulse started on
  // the next line. It lies between this pulse's value at 10 ms and its reset due at 15 ms.
  record.reset_suppressed(suppressed, start + milliseconds(15), 3, 890, 3, start + milliseconds(12));
  const std::uint64_t value_lost = record.pulse_started(890, 3, false, start + milliseconds(12));
  record.value_written(value_lost, start + milliseconds(12), true, start + milliseconds(17));
  record.reset_written(value_lost, start + milliseconds(17), true);
  // This pulse is delayed: its value is due at 50 ms and no write is ever reported for it, so both
  // of its times must stay NaN.
  const std::uint64_t pending = record.pulse_started(892, 4, true, start + milliseconds(50));

  const auto pulses = record.summary().pulses;
  ASSERT_EQ(pulses.size(), 4u);
  // The summary lists pulses in the order they were started, whatever became of them, so a script
  // can match them one to one with its triggers.
  const std::uint64_t numbers[] = {written, suppressed, value_lost, pending};
  for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(pulses[k].pulse, numbers[k]);
  EXPECT_EQ(pulses[2].address, 890);
  EXPECT_EQ(pulses[2].value, 3);
  EXPECT_DOUBLE_EQ(pulses[0].value_s, seconds(start));
  EXPECT_DOUBLE_EQ(pulses[0].reset_s, seconds(start + milliseconds(6)));
  EXPECT_DOUBLE_EQ(pulses[1].value_s, seconds(start + milliseconds(10)));
  EXPECT_TRUE(std::isnan(pulses[1].reset_s));  // suppressed
  EXPECT_TRUE(std::isnan(pulses[2].value_s) && std::isnan(pulses[2].reset_s));  // lost
  EXPECT_TRUE(std::isnan(pulses[3].value_s) && std::isnan(pulses[3].reset_s));  // still in its delay
}

TEST(TimingRecord, AWriteIsLateOnlyBeyondTheThreshold) {
  struct lateness_case {
    microseconds value_late, reset_late;
    const char* warned;  // what the late warning names; null: none
  };
  // No threshold is set on the record, so these cases pin its default of 1 ms: 1000 microseconds
  // stays silent and 1001 warns.
  const lateness_case cases[] = {
      {microseconds(0), microseconds(999), nullptr},
      {microseconds(0), microseconds(1000), nullptr},  // at the threshold is not beyond it
      {microseconds(0), microseconds(1001), "The reset of pulse 1 (5 on port 888) was written 1.001 ms"},
      {microseconds(2500), microseconds(0), "The delayed value of pulse 1 (5 on port 888) was written 2.500 ms"},
  };
  for (const lateness_case& c : cases) {
    port::timing_record record;
    const pulse_time value_due = start + milliseconds(3);
    const std::uint64_t pulse = record.pulse_started(888, 5, true, value_due);
    const pulse_time value_at = value_due + c.value_late;
    // The reset's due time counts from when the value was really written. In the last case the
    // value is due at 3 ms and written at 5.5 ms, so the reset is due at 15.5 ms and is itself on
    // time. That is why one late value gives one warning and not two.
    record.value_written(pulse, value_at, false, value_at + milliseconds(10));
    record.reset_written(pulse, value_at + milliseconds(10) + c.reset_late, false);
    const auto warnings = port::timing_warnings(record.take_notes(), 1);
    if (!c.warned) {
      EXPECT_TRUE(warnings.empty());
    } else {
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_STREQ(warnings[0].identifier, "lptStrobe:lateWrite");
      // Searching backwards from position 0 can only match at the very start, so this tests that
      // the message begins with the expected text.
      EXPECT_EQ(warnings[0].message.rfind(c.warned, 0), 0u) << warnings[0].message;
    }
    const port::timing_summary s = record.summary();
    ASSERT_EQ(s.reset_lateness_ms.size(), 1u);
    // Lateness is kept in milliseconds for on-time writes too, so 999 microseconds must appear as
    // 0.999 although nothing was warned about.
    EXPECT_DOUBLE_EQ(s.reset_lateness_ms[0], c.reset_late.count() / 1000.0);
    EXPECT_DOUBLE_EQ(s.value_lateness_ms.at(0), c.value_late.count() / 1000.0);
    // The late list, unlike the lateness figures, holds only writes beyond the threshold.
    EXPECT_EQ(s.late.size(), c.warned ? 1u : 0u);
  }
}

TEST(TimingRecord, OneWarningOfEachKindPerCallCountingTheOthers) {
  port::timing_record record;
  for (int i = 0; i < 3; ++i) {
    const std::uint64_t pulse = record.pulse_started(888, 1, false, start);
    record.value_written(pulse, start, false, start + milliseconds(1));
    // Each reset is due at 1 ms and reported at 3 ms, 2 ms late. The third is reported as lost, so
    // it counts as a lost write and not as a late one: two late writes give one warning that
    // mentions 1 more, and the loss gives a warning of its own.
    record.reset_written(pulse, start + milliseconds(3), i == 2);
  }
  const auto warnings = port::timing_warnings(record.take_notes(), 1);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_STREQ(warnings[0].identifier, "lptStrobe:lateWrite");
  EXPECT_NE(warnings[0].message.find("1 more late writes since the previous call."), std::string::npos);
  EXPECT_STREQ(warnings[1].identifier, "lptStrobe:writeLost");
  EXPECT_NE(warnings[1].message.find("The reset of pulse 3 (1 on port 888) was lost"), std::string::npos);
  EXPECT_TRUE(port::timing_warnings(record.take_notes(), 1).empty());  // told once
  // Taking the notes empties only what is still to be told. The counts stay, and a lost reset is
  // not counted among those written.
  const port::timing_summary s = record.summary();
  EXPECT_EQ(s.counts.resets_written, 2u);
  EXPECT_EQ(s.counts.resets_lost, 1u);
}

TEST(TimingRecord, KeepsTheLatestPulsesAndCountsTheSession) {
  // The bound of 3 limits how many pulses are kept in detail, not how many are counted.
  port::timing_record record(3);
  for (int i = 0; i < 5; ++i) {
    const std::uint64_t pulse = record.pulse_started(888, 1, false, start);
    record.value_written(pulse, start, false, start);
    // The reset is due at start, so pulse i is i microseconds late. With room for three, the
    // latenesses of i = 0 and 1 drop out and 0.002, 0.003 and 0.004 ms remain, oldest first.
    record.reset_written(pulse, start + microseconds(i), false);
  }
  port::timing_summary s = record.summary();
  EXPECT_EQ(s.counts.pulses, 5u);
  EXPECT_EQ(s.reset_lateness_ms, (std::vector<double>{0.002, 0.003, 0.004}));
  // Clearing drops the kept pulses and their counts but leaves the session's totals, which still
  // include all five.
  record.clear(start + milliseconds(1));
  s = record.summary();
  EXPECT_EQ(s.counts.pulses, 0u);
  EXPECT_EQ(s.session.pulses, 5u);
  EXPECT_TRUE(s.reset_lateness_ms.empty());
}

TEST(TimingRecord, TellsOnceThatWorkersRanWithoutRealTimePriority) {
  port::timing_record record;
  record.worker_priority(false, false);  // switched off by the user: nothing to tell
  EXPECT_TRUE(port::timing_warnings(record.take_notes(), 1).empty());
  // The first argument says whether priority was wanted, the second whether it was obtained. Two
  // workers failing to get it before the next call still make a single warning.
  record.worker_priority(true, false);
  record.worker_priority(true, false);
  const auto warnings = port::timing_warnings(record.take_notes(), 1);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_STREQ(warnings[0].identifier, "lptStrobe:notRealtime");
  EXPECT_NE(warnings[0].message.find("rtprio 50"), std::string::npos);
  // Once told, the same record stays silent about later workers as well, even though its notes
  // have been taken in between.
  record.worker_priority(true, false);
  EXPECT_TRUE(port::timing_warnings(record.take_notes(), 1).empty());
}

// Adds nothing to the shared fixture; it gives these tests a suite of their own.
class SuppressedResetTest : public PulseModuleTest {};

TEST_F(SuppressedResetTest, ALaterPulseSuppressesTheResetAndTheNextCallNamesIt) {
  struct suppression_case {
    const char* what;
    std::uint16_t later_port;
    const char* named;  // the suppressing write as the warning names it
  };
  const suppression_case cases[] = {
      {"same port", 888, "pulse 2 wrote 7 on port 888 at "},
      {"another port, whose reset wrote last", 890, "pulse 2 wrote 0 on port 890 at "},
  };
  for (const suppression_case& c : cases) {
    SCOPED_TRACE(c.what);
    // The clock must be in place before the first call, so that the worker is started through it
    // and waits on virtual time.
    VirtualClock clock;
    // With so high a threshold no late-write warning can be expected to join the suppression
    // warning, which must be the only one below.
    call(0, {text("timing"), text("threshold"), scalar(1000)});
    // Pulse 1 writes 5 now and has its reset due 50 ms later.
    ASSERT_FALSE(call(0, {scalar(888), scalar(5), scalar(50)}).failed);
    VirtualClock::sleep_until(VirtualClock::now() + milliseconds(10));
    // On the same port, pulse 2's own reset is due at 110 ms, so its value 7 is the latest write
    // when pulse 1's reset falls due at 50 ms. On port 890 its reset comes at 15 ms, so the latest
    // write by then is that 0, and the warning must name it instead of the 7.
    ASSERT_FALSE(call(0, {scalar(c.later_port), scalar(7), scalar(c.later_port == 888 ? 100 : 5)}).failed);
    // This ends at 70 ms, past pulse 1's reset but before the 110 ms reset of the same-port case.
    VirtualClock::sleep_until(VirtualClock::now() + milliseconds(60));
    const CallResult next = call(1, {text("timing")});
    ASSERT_EQ(next.warnings.size(), 1u);
    EXPECT_EQ(next.warnings[0].identifier, "lptStrobe:resetSuppressed");
    EXPECT_EQ(next.warnings[0].message.rfind("The reset of pulse 1 (5 on port 888), due at ", 0), 0u)
        << next.warnings[0].message;
    EXPECT_NE(next.warnings[0].message.find(c.named), std::string::npos) << next.warnings[0].message;
    const mxArray* counts = field_of(next.outputs[0], "counts");
    EXPECT_EQ(values_of(field_of(counts, "resetsSuppressed")), std::vector<double>{1});
    // The clock is removed at the end of each round, which is allowed only while no worker runs,
    // so the module is shut down first.
    run_exit_handler();
  }
}

// Against the driver whose PortioWrite the test makes fail.
class LostWriteTest : public PulseModuleTest {
 protected:
  // The base set-up runs first so that nothing it does can undo the choice of driver made here.
  void SetUp() override {
    PulseModuleTest::SetUp();
    reporting.clear();
    use_driver(reporting_driver);
  }
  // The recorder must wrap the same driver that the set-up selects, or the failures it is told to
  // make would not reach the module's writes.
  DriverRecorder reporting{reporting_driver};
};

TEST_F(LostWriteTest, AWriteLostInAWorkerIsToldAtTheNextCallWithTheDriversReason) {
  using port_driver::write_closed;
  using port_driver::write_lost;
  struct lost_case {
    const char* what;
    std::int32_t outcome;       // what the driver makes of the worker's writes
    double delay_ms;
    const char* told;           // the warning's start
    double values_lost, resets_lost;
    std::vector<double> written;  // what reached the port
  };
  const lost_case cases[] = {
      {"a reset lost", write_lost, 0, "The reset of pulse 1 (5 on port 888) was lost", 0, 1, {5}},
      {"a reset while the driver reports itself closed", write_closed, 0,
       "The reset of pulse 1 (5 on port 888) was lost", 0, 1, {5}},
      // Its reset is tried all the same (a late byte may still arrive) and
      // is lost too: one warning, counting the other.
      {"a delayed value lost", write_lost, 5, "The delayed value of pulse 1 (5 on port 888) was lost", 1, 1, {}},
  };
  for (const lost_case& c : cases) {
    SCOPED_TRACE(c.what);
    // The recorder outlives each round, so writes from the previous case would otherwise show up
    // in this one's list.
    reporting.clear();
    VirtualClock clock;
    ASSERT_FALSE(call(0, {scalar(888), scalar(5), scalar(10), scalar(c.delay_ms)}).failed);
    // Virtual time stands still while this thread runs, so failing starts after the call's own
    // write but before any later one. Without a delay, 5 has already reached the port and only the
    // reset at 10 ms fails. With a delay of 5 ms the value at 5 ms and the reset at 15 ms both
    // fail. The 30 ms wait covers either case.
    reporting.fail_writes(c.outcome);
    VirtualClock::sleep_until(VirtualClock::now() + milliseconds(30));
    reporting.fail_writes(port_driver::write_done);  // the box is back
    // A worker has no call of its own to warn from, so what it lost is told by whichever call
    // comes next.
    const CallResult next = call(1, {text("timing")});
    ASSERT_FALSE(next.failed) << next.message;
    ASSERT_EQ(next.warnings.size(), 1u);
    EXPECT_EQ(next.warnings[0].identifier, "lptStrobe:writeLost");
    const std::string& told = next.warnings[0].message;
    EXPECT_EQ(told.rfind(c.told, 0), 0u) << told;
    EXPECT_NE(told.find("portio: cannot open /dev/ttyUSB0: No such file or directory."), std::string::npos)
        << told;
    const mxArray* counts = field_of(next.outputs[0], "counts");
    EXPECT_EQ(values_of(field_of(counts, "valuesLost")), std::vector<double>{c.values_lost});
    EXPECT_EQ(values_of(field_of(counts, "resetsLost")), std::vector<double>{c.resets_lost});
    EXPECT_EQ(values_of(field_of(counts, "resetsWritten")), std::vector<double>{0});
    std::vector<double> written;
    // Only writes that reached the port are listed, so a lost one leaves no entry.
    for (const recorded_write& w : reporting.writes()) written.push_back(w.value);
    EXPECT_EQ(written, c.written);
    EXPECT_TRUE(call(0, {text("timing")}).warnings.empty());  // told once
    run_exit_handler();
  }
}

TEST_F(LostWriteTest, TheCallsOwnLostWriteIsAnErrorAndItsResetStillComes) {
  VirtualClock clock;
  // Failing starts before the call, so the value is lost in the calling thread, which can report
  // it at once as an error. The error text is fixed; the driver's reason travels in the
  // accompanying warning.
  reporting.fail_writes(port_driver::write_lost);
  const CallResult lost = call(0, {scalar(888), scalar(5), scalar(10)});
  EXPECT_TRUE(lost.failed);
  EXPECT_EQ(lost.identifier, "lptStrobe:driverClosed");
  EXPECT_EQ(lost.message, "Parellel Port library is not loaded.(Try running as an administrator).\n");
  ASSERT_EQ(lost.warnings.size(), 1u);
  EXPECT_EQ(lost.warnings[0].identifier, "lptStrobe:driverClosed");
  EXPECT_NE(lost.warnings[0].message.find("portio: cannot open /dev/ttyUSB0"), std::string::npos)
      << lost.warnings[0].message;
  // Back before the reset is due: the port is put back to 0.
  reporting.fail_writes(port_driver::write_done);
  // The reset is due 10 ms after the call, although the value never arrived.
  VirtualClock::sleep_until(VirtualClock::now() + milliseconds(30));
  const CallResult next = call(1, {text("timing")});
  // The failed call has already told of its lost value, so it is counted below but not told again.
  EXPECT_TRUE(next.warnings.empty());
  const mxArray* counts = field_of(next.outputs[0], "counts");
  EXPECT_EQ(values_of(field_of(counts, "valuesLost")), std::vector<double>{1});
  EXPECT_EQ(values_of(field_of(counts, "resetsWritten")), std::vector<double>{1});
  const auto writes = reporting.writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].value, 0);
  run_exit_handler();
}

}  // namespace
