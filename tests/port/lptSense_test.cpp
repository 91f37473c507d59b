// lptSense against the substitute host.
#include <limits>

#include "port/binding.h"
#include "tests/port/port_test_support.h"

namespace {

using namespace port_test;
using namespace substitute_host;

constexpr char not_finite_address[] = "The port address must be a finite number, not NaN or Inf.";

class LptSenseTest : public PortModuleTest {
 protected:
  // Reads `address` with `nlhs` outputs asked for; returns the value placed in
  // the first slot, a 1 x 1 real double.
  double read(const mxArray* address, int nlhs = 1) {
    const CallResult result = call(nlhs, {address});
    expect_clean_success(result);
    const mxArray* value = result.outputs.at(0);
    EXPECT_NE(value, nullptr);
    if (!value) return -1;
    EXPECT_TRUE(mxIsDouble(value) && !mxIsComplex(value));
    EXPECT_EQ(dims_of(value), (std::vector<mwSize>{1, 1}));
    return values_of(value).at(0);
  }
};

TEST_F(LptSenseTest, ReturnsTheLowByteOfWhatThePortReads) {
  struct port_reading {
    double address;
    std::uint16_t port, reads;
    double expected;
  };
  const port_reading readings[] = {
      {889, 889, 120, 120},
      {889, 889, 421, 165},    // low 8 bits of a 16-bit result
      {889.7, 889, 255, 255},  // truncated address
      {-1, 65535, 7, 7},
  };
  for (const port_reading& r : readings) {
    SCOPED_TRACE(r.address);
    driver.clear();
    driver.set_port(r.port, r.reads);
    EXPECT_EQ(read(scalar(r.address)), r.expected);
    EXPECT_TRUE(driver.writes().empty());
  }
}

TEST_F(LptSenseTest, FillsTheFirstSlotWhenNoOutputIsAsked) {
  driver.set_port(889, 42);
  EXPECT_EQ(read(scalar(889), 0), 42);
}

TEST_F(LptSenseTest, ReleasesTheLibraryAfterTheRead) {
  use_driver(spare_driver);
  read(scalar(889));
  EXPECT_FALSE(library_loaded(spare_driver));
}

TEST_F(LptSenseTest, ReportsEachBindingFailure) {
  const char* load_message = sizeof(void*) == 8 ? port::load_failed_check_io_lib : port::load_failed;
  expect_binding_failures({scalar(889)}, 1, "lptSense", load_message);
  // The binding comes before the argument checks.
  expect_binding_failures({}, 1, "lptSense", load_message);
  expect_binding_failures({scalar(888), scalar(1)}, 1, "lptSense", load_message);
}

TEST_F(LptSenseTest, RejectsWrongArgumentsAfterBinding) {
  expect_rejected({
      {"no input", {}, 1, "Out input argument required"},
      {"two inputs", {scalar(888), scalar(1)}, 1, "Out input argument required"},
      {"two outputs", {scalar(888)}, 2, "Only one output argument"},
      {"empty address", {empty()}, 1, "The port address must be a non-empty real numeric array."},
      {"text address", {text("x")}, 1, "The port address must be a non-empty real numeric array."},
      {"NaN address", {scalar(std::numeric_limits<double>::quiet_NaN())}, 1, not_finite_address},
      {"infinite address", {scalar(std::numeric_limits<double>::infinity())}, 1, not_finite_address},
      {"minus infinite address", {scalar(-std::numeric_limits<double>::infinity())}, 1, not_finite_address},
  });
}

}  // namespace
