// The preflight's probes of the system, on folders standing for the
// kernel's: the printer driver's states and the CPU governors.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <string>

#include "port/check_system.h"

namespace {

namespace fs = std::filesystem;
using port_check::verdict;

// A scratch folder laid out like /sys and /proc for the probes.
class FakeSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name make the folder unique, so tests run at the same time in
    // separate processes do not delete or read each other's files.
    root = fs::temp_directory_path() / ("check_system_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that ended before TearDown may have left a folder of the same name. Removing a path
    // that does not exist is no error, so the usual first run passes here too.
    fs::remove_all(root);
    // The port listing is only named here, not created, so each test starts without one until
    // parport0() writes it. The module and CPU folders exist from the start, but empty.
    paths.parport_listing = (root / "parport").string();
    paths.modules = (root / "module").string();
    paths.cpus = (root / "cpu").string();
    fs::create_directories(root / "module");
    fs::create_directories(root / "cpu");
  }
  void TearDown() override { fs::remove_all(root); }

  // Writes a file with its parent folders, replacing any earlier content. The added newline means
  // that a probe has to strip it before it compares or prints the text.
  void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text << "\n";
  }
  // A device node's stand-in, and the port's holder as the kernel lists it.
  std::string parport0(const std::string& holder) {
    write(root / "dev" / "parport0", "");
    write(root / "parport" / "parport0" / "devices" / "active", holder);
    return (root / "dev" / "parport0").string();
  }

  fs::path root;
  port_check::system_paths paths;
};

TEST_F(FakeSystem, PrinterDriverStates) {
  struct Case {
    bool lp_loaded;
    const char* holder;  // null: the address is not served by a parallel port
    verdict result;
    const char* detail;
  };
  const Case cases[] = {
      {false, "none", verdict::pass, "lp is not loaded"},
      {true, nullptr, verdict::pass, "lp is loaded; no parallel port serves the address"},
      {true, "none", verdict::pass, "lp is loaded and idle on parport0"},
      {true, "ppdev0", verdict::pass, "lp is loaded and idle on parport0"},  // this session's own claim
      {true, "lp", verdict::fail, "lp is printing on parport0"},
  };
  for (const Case& c : cases) {
    // All cases share one scratch folder, so the module's folder from the case before has to go
    // first. The port listing is not cleared: the first case's parport0 is still there in the
    // second, which differs only in the device it passes.
    fs::remove_all(root / "module" / "lp");
    if (c.lp_loaded) fs::create_directories(root / "module" / "lp");
    const std::string device = c.holder ? parport0(c.holder) : "";
    const port_check::row row = port_check::probe::printer(device, paths);
    SCOPED_TRACE(c.holder ? c.holder : "no parallel port");
    EXPECT_EQ(row.status, c.result);
    // Searching backwards from position 0 can match only at the start, so the expected text is a
    // prefix and the probe may add more after it.
    EXPECT_EQ(row.detail.rfind(c.detail, 0), 0u) << row.detail;
    // A fix is required exactly when the row does not pass: a passing row with a fix fails here,
    // as does a failing row without one.
    EXPECT_EQ(row.fix.empty(), c.result == verdict::pass) << row.fix;
  }
}

TEST_F(FakeSystem, Governors) {
  EXPECT_EQ(port_check::probe::governor(paths).detail, "no frequency scaling: the CPUs keep their clock");
  write(root / "cpu" / "cpu0" / "cpufreq" / "scaling_governor", "performance");
  write(root / "cpu" / "cpu1" / "cpufreq" / "scaling_governor", "performance");
  fs::create_directories(root / "cpu" / "cpufreq");  // the kernel's folder beside the CPUs
  const port_check::row all_performance = port_check::probe::governor(paths);
  EXPECT_EQ(all_performance.status, verdict::pass);
  EXPECT_EQ(all_performance.detail, "performance on 2 of 2 CPUs");
  // Overwrites cpu1's governor and leaves cpu0's, so the same two CPUs now split into 1 of 2 and 1
  // of 2. One CPU off performance is enough for the warning.
  write(root / "cpu" / "cpu1" / "cpufreq" / "scaling_governor", "powersave");
  const port_check::row mixed = port_check::probe::governor(paths);
  EXPECT_EQ(mixed.status, verdict::warn);
  EXPECT_EQ(mixed.detail, "performance on 1 of 2 CPUs, powersave on 1 of 2 CPUs: cores wake slowly from low clock rates");
  EXPECT_EQ(mixed.fix, "sudo cpupower frequency-set -g performance");
}

TEST_F(FakeSystem, AccessToAFileOrNothing) {
  write(root / "ports", "");
  EXPECT_EQ(port_check::probe::access((root / "ports").string()).status, verdict::pass);
  // This name was never created, so the detail must carry the system's own text for a missing
  // file.
  const port_check::row missing = port_check::probe::access((root / "ttyUSB0").string());
  EXPECT_EQ(missing.status, verdict::fail);
  EXPECT_NE(missing.detail.find("No such file or directory"), std::string::npos) << missing.detail;
}

TEST_F(FakeSystem, DeviceToTryIsTheNamedOneElseTheFirstListedPort) {
  ::unsetenv("PORTIO_DEVICE");
  EXPECT_EQ(port_check::probe::device_to_try(paths), "");
  parport0("none");
  fs::create_directories(root / "parport" / "parport1");
  // "default" sorts before "parport0", so a probe that took the first folder name of any kind
  // would fail here.
  fs::create_directories(root / "parport" / "default");  // the kernel's, beside the ports
  EXPECT_EQ(port_check::probe::device_to_try(paths), "/dev/parport0");
  ::setenv("PORTIO_DEVICE", "/dev/ttyACM0", 1);
  // The environment variable wins although the listing still holds two ports.
  EXPECT_EQ(port_check::probe::device_to_try(paths), "/dev/ttyACM0");
  ::unsetenv("PORTIO_DEVICE");
}

}  // namespace
