// Which backend serves which address, for each kind of device named in
// PORTIO_DEVICE and without it: a write to a parallel port's address and one
// to an address no parallel port covers show where each one lands.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <ostream>

#include "port/driver/choose_backend.h"
#include "tests/driver/driver_test_support.h"
#include "tests/driver/fake_parport.h"

namespace {

using driver_test::FakeParport;
using driver_test::PseudoTerminal;
using driver_test::ScratchFolder;

constexpr std::uint16_t parport0_data = 888, parport1_data = 632, uncovered = 0x3000;

enum class Device {
  none, port_space, short_file, terminal, terminal_link, direct_port, parport0, parport1, parport7, missing
};
enum class Listing { three_ports, parport1_only, empty };

struct ChoiceCase {
  const char* name;
  Device device;
  Listing listing;
  bool direct_port_opens;
  bool driver_open;
  const char* at_parport0;  // where a write to 888 lands
  const char* at_parport1;  // ... to 632
  const char* at_uncovered;
  std::size_t failure_lines;
};
// Test names show the case, not its bytes.
std::ostream& operator<<(std::ostream& out, const ChoiceCase& choice) { return out << choice.name; }

class ChooseBackendTest : public ::testing::TestWithParam<ChoiceCase> {
 protected:
  ChooseBackendTest() {
    settings.device_folder = folder.path() + "/dev";
    settings.listing_folder = folder.path() + "/parport";
    settings.parport_operations = &kernel;
    kernel.open_errors[settings.device_folder + "/parport1"] = EACCES;
    kernel.open_errors[settings.device_folder + "/parport2"] = ENOENT;
  }

  std::string device_path(Device device) {
    switch (device) {
      case Device::none: return "";
      case Device::port_space: return port_space;
      case Device::short_file: return folder.write("notes.txt", std::string(100, 'x'));
      case Device::terminal: return box.terminal_name();
      case Device::terminal_link: {
        const std::string link = folder.path() + "/triggerbox";  // as a udev rule names it
        EXPECT_EQ(symlink(box.terminal_name().c_str(), link.c_str()), 0);
        return link;
      }
      case Device::direct_port: return settings.direct_port;
      case Device::parport0: return settings.device_folder + "/parport0";
      case Device::parport1: return settings.device_folder + "/parport1";
      case Device::parport7: return settings.device_folder + "/parport7";
      case Device::missing: return folder.path() + "/nothing-here";
    }
    return "";
  }

  // Where one write lands: the names of every place it changed. A write
  // that lands nowhere must say that nothing serves its address, and one
  // that lands must say it was done.
  std::string lands(portio::Ports& ports, std::uint16_t address) {
    const std::size_t logged = kernel.log.size();
    const portio::WriteOutcome outcome = ports.write(address, 0x5a);
    std::string places;
    const auto add = [&places](const char* place) { places += places.empty() ? place : std::string(" ") + place; };
    if (driver_test::file_byte(port_space, address) == 0x5a) add("space");
    if (driver_test::file_byte(settings.direct_port, address) == 0x5a) add("direct");
    if (!box.arrived(100).empty()) add("terminal");
    for (std::size_t i = logged; i < kernel.log.size(); ++i) add(kernel.log[i].c_str());
    EXPECT_EQ(outcome, places.empty() ? portio::WriteOutcome::not_served : portio::WriteOutcome::done) << address;
    return places.empty() ? "nowhere" : places;
  }

  ScratchFolder folder;
  PseudoTerminal box;
  FakeParport kernel;
  portio::DriverSettings settings;
  const std::string port_space = folder.port_space("ports");
};

TEST_P(ChooseBackendTest, ServesEachAddressFromTheRightDevice) {
  const ChoiceCase& choice = GetParam();
  if (choice.listing == Listing::three_ports) driver_test::write_parport_listing(folder, "parport");
  if (choice.listing == Listing::parport1_only) folder.write("parport/parport1/base-addr", "632\n");
  // A file of our own stands for /dev/port, or a path that does not open.
  settings.direct_port = choice.direct_port_opens ? folder.port_space("direct-port") : folder.path() + "/no-port";
  settings.device = device_path(choice.device);

  portio::ChosenPorts chosen = portio::choose_ports(settings);
  EXPECT_EQ(!chosen.ports.empty(), choice.driver_open);
  EXPECT_EQ(chosen.failures.size(), choice.failure_lines) << ::testing::PrintToString(chosen.failures);
  EXPECT_EQ(lands(chosen.ports, parport0_data), choice.at_parport0);
  EXPECT_EQ(lands(chosen.ports, parport1_data), choice.at_parport1);
  EXPECT_EQ(lands(chosen.ports, uncovered), choice.at_uncovered);
  if (choice.device == Device::short_file) {
    EXPECT_EQ(std::filesystem::file_size(settings.device), 100u);
  }
}

// In the fake kernel parport0 opens (descriptor 3), parport1 refuses its
// user, parport2 has no device.
INSTANTIATE_TEST_SUITE_P(
    Choices, ChooseBackendTest,
    ::testing::Values(
        ChoiceCase{"PortSpaceFile", Device::port_space, Listing::three_ports, true, true, "space", "space", "space", 0},
        // A user's file named by mistake: refused, and left as it was.
        ChoiceCase{"ShortFile", Device::short_file, Listing::three_ports, true, false, "nowhere", "nowhere", "nowhere",
                   1},
        ChoiceCase{"Terminal", Device::terminal, Listing::three_ports, true, true, "terminal", "terminal", "terminal",
                   0},
        ChoiceCase{"LinkToTerminal", Device::terminal_link, Listing::empty, false, true, "terminal", "terminal",
                   "terminal", 0},
        ChoiceCase{"DirectPort", Device::direct_port, Listing::three_ports, true, true, "direct", "direct", "direct",
                   0},
        ChoiceCase{"DirectPortRefused", Device::direct_port, Listing::three_ports, false, false, "nowhere", "nowhere",
                   "nowhere", 1},
        ChoiceCase{"Parport", Device::parport0, Listing::three_ports, true, true, "PPWDATA 3 90", "nowhere", "nowhere",
                   0},
        ChoiceCase{"ParportRefused", Device::parport1, Listing::three_ports, true, false, "nowhere", "nowhere",
                   "nowhere", 1},
        ChoiceCase{"ParportNotListed", Device::parport7, Listing::three_ports, true, false, "nowhere", "nowhere",
                   "nowhere", 1},
        ChoiceCase{"Missing", Device::missing, Listing::three_ports, true, false, "nowhere", "nowhere", "nowhere", 1},
        // Without PORTIO_DEVICE the refused parport1's addresses fall to the
        // direct port, and the failures are nobody's concern.
        ChoiceCase{"NoneGiven", Device::none, Listing::three_ports, true, true, "PPWDATA 3 90", "direct", "direct", 0},
        ChoiceCase{"NoneGivenNoDirectPort", Device::none, Listing::three_ports, false, true, "PPWDATA 3 90", "nowhere",
                   "nowhere", 0},
        ChoiceCase{"NoneGivenOnlyDirectPort", Device::none, Listing::empty, true, true, "direct", "direct", "direct",
                   0},
        ChoiceCase{"NothingOpens", Device::none, Listing::parport1_only, false, false, "nowhere", "nowhere", "nowhere",
                   2},
        // No port at all: one line that says so.
        ChoiceCase{"NoPortAtAll", Device::none, Listing::empty, false, false, "nowhere", "nowhere", "nowhere", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// With no parallel port listed and /dev/port refused, the line says that no
// port was found, as root too, where the rights are not what is missing.
TEST(ChooseBackend, SaysThatNoPortWasFound) {
  ScratchFolder folder;
  for (const bool root : {true, false}) {
    portio::DriverSettings settings;
    settings.listing_folder = folder.path() + "/parport";
    settings.direct_port = folder.path() + "/no-port";
    settings.root = root;
    const portio::ChosenPorts chosen = portio::choose_ports(settings);
    ASSERT_EQ(chosen.failures.size(), 1u);
    const std::string& line = chosen.failures[0];
    EXPECT_TRUE(driver_test::tells_the_user(line, "find a port", ENOENT, "modprobe parport_pc ppdev")) << line;
    EXPECT_NE(line.find("lists no parallel port"), std::string::npos) << line;
    EXPECT_EQ(line.find("without root") != std::string::npos, !root) << line;
    EXPECT_EQ(line.find("needs root"), std::string::npos) << line;
  }
}

// Ports that opened without PORTIO_DEVICE are released when the driver goes.
TEST(ChooseBackend, ReleasesEveryClaimedPortWithTheDriver) {
  ScratchFolder folder;
  FakeParport kernel;
  driver_test::write_parport_listing(folder, "parport");
  portio::DriverSettings settings;
  settings.device_folder = "/dev";
  settings.listing_folder = folder.path() + "/parport";
  settings.direct_port = folder.path() + "/no-port";
  settings.parport_operations = &kernel;
  {
    const portio::ChosenPorts chosen = portio::choose_ports(settings);
    EXPECT_FALSE(chosen.ports.empty());
  }
  ASSERT_EQ(kernel.log.size(), 15u);
  const std::vector<std::string> opening(kernel.log.begin(), kernel.log.begin() + 9);
  EXPECT_EQ(opening, (std::vector<std::string>{"open /dev/parport0 = 3", "PPEXCL 3", "PPCLAIM 3",
                                               "open /dev/parport1 = 4", "PPEXCL 4", "PPCLAIM 4",
                                               "open /dev/parport2 = 5", "PPEXCL 5", "PPCLAIM 5"}));
  for (const char* descriptor : {"3", "4", "5"}) {
    const auto release = std::find(kernel.log.begin(), kernel.log.end(), std::string("PPRELEASE ") + descriptor);
    ASSERT_NE(release, kernel.log.end()) << descriptor;
    EXPECT_EQ(*(release + 1), std::string("close ") + descriptor);
  }
}

}  // namespace
