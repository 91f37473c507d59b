// The ppdev backend against the recording fake: which register each address
// reaches, the claim/use/release sequence, the kernel's listing, and devices
// that cannot be opened or claimed. (No parallel port hardware here.)
#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>

#include "port/driver/ppdev_port.h"
#include "tests/driver/driver_test_support.h"
#include "tests/driver/fake_parport.h"

namespace {

using driver_test::FakeParport;
using driver_test::ScratchFolder;
using Log = std::vector<std::string>;

const std::string device = "/dev/parport0";

class PpdevPortTest : public ::testing::TestWithParam<std::uint16_t> {
 protected:
  std::unique_ptr<portio::PortBackend> open_port() {
    portio::OpenedBackend opened = portio::open_parport(kernel, device, base(), "");
    EXPECT_TRUE(opened.backend) << opened.failure;
    kernel.log.clear();
    return std::move(opened.backend);
  }
  std::uint16_t base() const { return GetParam(); }
  FakeParport kernel;
};

// The base address is the data register, base + 1 status, base + 2 control.
TEST_P(PpdevPortTest, AnswersAtItsThreeRegisters) {
  const auto port = open_port();
  EXPECT_FALSE(port->serves(base() - 1));
  for (std::uint16_t offset = 0; offset < 3; ++offset) EXPECT_TRUE(port->serves(base() + offset));
  EXPECT_FALSE(port->serves(base() + 3));
}

TEST_P(PpdevPortTest, WritesGoToDataAndControlAndNeverToStatus) {
  const auto port = open_port();
  EXPECT_TRUE(port->write(base(), 255));
  EXPECT_TRUE(port->write(base() + 1, 7));
  EXPECT_TRUE(port->write(base() + 2, 4));
  EXPECT_EQ(kernel.log, (Log{"PPWDATA 3 255", "PPWCONTROL 3 4"}));
  EXPECT_EQ(kernel.registers[3].status, FakeParport::Registers{}.status);
}

TEST_P(PpdevPortTest, ReadsComeFromDataStatusAndControl) {
  const auto port = open_port();
  kernel.registers[3] = {0x5a, 0x87, 0x04};
  EXPECT_EQ(port->read(base()), 0x5a);
  EXPECT_EQ(port->read(base() + 1), 0x87);
  EXPECT_EQ(port->read(base() + 2), 0x04);
  EXPECT_EQ(kernel.log, (Log{"PPRDATA 3", "PPRSTATUS 3", "PPRCONTROL 3"}));
}

// The legacy base and a PCIe card's.
INSTANTIATE_TEST_SUITE_P(Bases, PpdevPortTest, ::testing::Values(888, 0xd010));

// Exclusive before the claim, so that the kernel refuses at once where it
// would make the claim wait; claimed for the session.
TEST(PpdevPort, ClaimsExclusivelyWhenOpenedAndReleasesWhenDestroyed) {
  FakeParport kernel;
  ScratchFolder folder;
  const std::string active = folder.write("active", "none\n");
  portio::OpenedBackend opened = portio::open_parport(kernel, device, 888, active);
  ASSERT_TRUE(opened.backend);
  EXPECT_TRUE(opened.backend->needs_library_kept_loaded());
  EXPECT_EQ(kernel.log, (Log{"open /dev/parport0 = 3", "PPEXCL 3", "PPCLAIM 3"}));
  opened.backend->write(888, 1);
  opened.backend->read(889);
  EXPECT_EQ(opened.backend->lost(), "");
  opened.backend.reset();
  EXPECT_EQ(kernel.log, (Log{"open /dev/parport0 = 3", "PPEXCL 3", "PPCLAIM 3", "PPWDATA 3 1", "PPRSTATUS 3",
                             "PPRELEASE 3", "close 3"}));
}

// The printer driver lp, registered on the idle port, makes the kernel
// refuse the exclusive claim: the port is opened afresh (the first opening
// stays marked exclusive) and claimed plainly, and used as any claimed port.
TEST(PpdevPort, SharesAnIdlePortWithARegisteredPrinterDriver) {
  FakeParport kernel;
  ScratchFolder folder;
  kernel.others_registered.insert(device);
  portio::OpenedBackend opened = portio::open_parport(kernel, device, 888, folder.write("active", "none\n"));
  ASSERT_TRUE(opened.backend) << opened.failure;
  EXPECT_TRUE(opened.backend->write(890, 4));
  EXPECT_EQ(opened.backend->read(890), 4);
  opened.backend.reset();
  EXPECT_EQ(kernel.log, (Log{"open /dev/parport0 = 3", "PPEXCL 3", "PPCLAIM 3", "close 3", "open /dev/parport0 = 4",
                             "PPCLAIM 4", "PPWCONTROL 4 4", "PPRCONTROL 4", "PPRELEASE 4", "close 4"}));
}

// A port whose adapter went away (a USB parallel adapter): the failed write
// marks the device lost, naming it and the system's reason.
TEST(PpdevPort, AFailedWriteMarksTheDeviceLost) {
  FakeParport kernel;
  portio::OpenedBackend opened = portio::open_parport(kernel, device, 888, "");
  ASSERT_TRUE(opened.backend);
  kernel.close(3);  // the fake answers EBADF from now on
  EXPECT_FALSE(opened.backend->write(888, 1));
  EXPECT_TRUE(driver_test::tells_the_user(opened.backend->lost(), device, EBADF, "plug it back in"));
}

// A port that fails gives no backend, so nothing is ever written to it, and
// one line naming the device, the system's reason and the fix.
struct FailureCase {
  const char* name;
  int open_error, claim_error;
  const char* holder;  // the kernel's devices/active
  Log expected_log;
  const char* reason;  // the system's text, or the holder's name
  const char* fix;
  // Written to devices/active when the kernel has refused the exclusive
  // claim for another registered device: that device starts using the port.
  std::string holder_then = "";
};
// Test names show the case, not its bytes.
std::ostream& operator<<(std::ostream& out, const FailureCase& failure) { return out << failure.name; }

class PpdevFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(PpdevFailureTest, GivesOneLineAndTouchesNothingMore) {
  const FailureCase& failure = GetParam();
  FakeParport kernel;
  ScratchFolder folder;
  kernel.open_errors[device] = failure.open_error;
  kernel.claim_errors[device] = failure.claim_error;
  const std::string active = folder.write("active", std::string(failure.holder) + "\n");
  if (!failure.holder_then.empty()) {
    kernel.others_registered.insert(device);
    kernel.on_exclusive_refused = [&] { folder.write("active", failure.holder_then + "\n"); };
  }
  const portio::OpenedBackend opened = portio::open_parport(kernel, device, 888, active);
  EXPECT_FALSE(opened.backend);
  EXPECT_EQ(kernel.log, failure.expected_log);
  EXPECT_TRUE(driver_test::tells_the_user(opened.failure, device, 0, failure.fix));
  EXPECT_NE(opened.failure.find(failure.reason), std::string::npos) << opened.failure;
}

INSTANTIATE_TEST_SUITE_P(
    Failures, PpdevFailureTest,
    ::testing::Values(
        FailureCase{"NotInLpGroup", EACCES, 0, "none", {"open /dev/parport0 failed"}, "Permission denied",
                    "lp group"},
        FailureCase{"NoPpdevModule", ENODEV, 0, "none", {"open /dev/parport0 failed"}, "No such device",
                    "modprobe parport_pc ppdev"},
        // Another program holds the claim: never claimed, so never waited for.
        FailureCase{"HeldByAnother", 0, 0, "ppdev0", {"open /dev/parport0 = 3", "close 3"}, "lists ppdev0 as its holder",
                    "another program uses the port"},
        // The printer driver, registered, starts printing just as the
        // exclusive claim is refused: the plain claim is never made.
        FailureCase{"PrinterDriverStartsPrinting", 0, 0, "none",
                    {"open /dev/parport0 = 3", "PPEXCL 3", "PPCLAIM 3", "close 3", "open /dev/parport0 = 4", "close 4"},
                    "lists lp as its holder", "printer driver", "lp"},
        // A program that has the port registered for itself alone, without
        // holding it: the plain claim is refused too.
        FailureCase{"RegisteredForItselfAlone", 0, ENXIO, "none",
                    {"open /dev/parport0 = 3", "PPEXCL 3", "PPCLAIM 3", "close 3", "open /dev/parport0 = 4",
                     "PPCLAIM 4", "close 4"},
                    "registered for itself alone", "another program uses the port"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParportListing, ReadsEachPortsBaseInNumberOrder) {
  ScratchFolder folder;
  driver_test::write_parport_listing(folder, "parport");
  folder.write("parport/parport10/base-addr", "1020\n");
  folder.write("parport/parport3/base-addr", "not a number\n");  // left out
  folder.write("parport/parport4/base-addr", "70000\n");         // beyond 16-bit addresses
  folder.write("parport/parport5/irq", "7\n");                   // no base-addr
  const auto listed = portio::read_parport_listing(folder.path() + "/parport");
  std::vector<std::pair<int, int>> found;
  for (const auto& port : listed) found.emplace_back(port.number, port.base);
  EXPECT_EQ(found, (std::vector<std::pair<int, int>>{{0, 888}, {1, 632}, {2, 0xd010}, {10, 1020}}));
}

TEST(ParportListing, IsEmptyWithoutTheKernelsFolder) {
  EXPECT_TRUE(portio::read_parport_listing("/nonexistent/parport").empty());
}

TEST(ParportNumber, ComesFromTheDeviceName) {
  const std::pair<const char*, int> names[] = {
      {"/dev/parport0", 0}, {"/dev/parport12", 12}, {"parport3", 3},     {"/dev/parport", -1},
      {"/dev/lp0", -1},     {"/dev/parportx", -1},  {"/dev/ttyACM0", -1}, {"/dev/parport0/x", -1},
  };
  for (const auto& [name, number] : names) EXPECT_EQ(portio::parport_number(name), number) << name;
}

}  // namespace
