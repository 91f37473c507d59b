// What the driver tells its caller, step by step as the library drives it:
// the reasons while closed, in full once and then short while they stay, the
// device lost kept first until one opens, and the notices once.
#include "port/driver/driver_report.h"

#include <gtest/gtest.h>

namespace {

const std::string lost_box =
    "portio: cannot write to /dev/ttyUSB0: Input/output error. Fix: the device went away: plug it back in";
const std::string no_node =
    "portio: cannot open /dev/ttyUSB0: No such file or directory. Fix: is it plugged in?";
const std::string no_right = "portio: cannot open /dev/ttyUSB0: Permission denied. Fix: add your user to dialout";
const std::string trace_refused = "portio: cannot use /run/fifo as the trace file: it is not a regular file. Fix: x";

// The lines a caller takes now, as PortioReason gives them.
std::string take(portio::DriverReport& report) {
  const std::string lines = report.lines();
  report.told();
  return lines;
}

class DriverReportTest : public ::testing::Test {
 protected:
  DriverReportTest() {
    report.caller_shows_lines();
    report.opened();
  }
  portio::DriverReport report;
};

TEST_F(DriverReportTest, TellsAStayingReasonInFullOnceThenShort) {
  report.device_lost(lost_box);
  report.closed({no_node});
  EXPECT_FALSE(report.is_open());
  EXPECT_EQ(take(report), lost_box + "\n" + no_node);
  for (int call = 0; call < 3; ++call) {
    report.device_lost(lost_box);
    report.closed({no_node});
    EXPECT_EQ(take(report),
              "portio: cannot write to /dev/ttyUSB0: Input/output error. Fix: as told before\n"
              "portio: cannot open /dev/ttyUSB0: No such file or directory. Fix: as told before");
  }
  // A reason not told before comes in full beside the short ones.
  report.closed({no_right});
  EXPECT_EQ(take(report), portio::short_form(lost_box) + "\n" + no_right);
}

TEST_F(DriverReportTest, TellsAReasonInFullAgainOnceADeviceHasOpenedBetween) {
  report.device_lost(lost_box);
  report.closed({});
  EXPECT_EQ(take(report), lost_box);
  report.opened();
  EXPECT_TRUE(report.is_open());
  EXPECT_EQ(take(report), "");
  report.closed({no_node});  // the loss is over: only what fails now
  EXPECT_EQ(take(report), no_node);
}

// Lines not taken are not told: asking for the length leaves them whole.
TEST_F(DriverReportTest, LinesNotTakenStayInFull) {
  report.closed({no_node});
  EXPECT_EQ(report.lines(), no_node);
  report.closed({no_node});
  EXPECT_EQ(take(report), no_node);
}

TEST_F(DriverReportTest, TellsANoticeOnceWhetherOpenOrClosed) {
  report.notice(trace_refused);
  EXPECT_EQ(take(report), trace_refused);
  EXPECT_EQ(take(report), "");
  report.closed({no_node});
  report.notice(trace_refused);
  EXPECT_EQ(take(report), no_node + "\n" + trace_refused);
  EXPECT_EQ(take(report), portio::short_form(no_node));
}

TEST(ShortForm, KeepsTheDeviceAndTheReasonWithoutTheFix) {
  EXPECT_EQ(portio::short_form(no_right), "portio: cannot open /dev/ttyUSB0: Permission denied. Fix: as told before");
  EXPECT_EQ(portio::short_form("portio: something without a fix"), "portio: something without a fix");
}

}  // namespace
