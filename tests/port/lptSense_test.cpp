// lptSense against the substitute host.
#include <limits>

#include "port/binding.h"
#include "tests/port/port_test_support.h"

namespace {

using namespace port_test;
using namespace substitute_host;

// Three rows of the rejection table share this text: NaN, plus infinity and minus infinity.
constexpr char not_finite_address[] = "The port address must be a finite number, not NaN or Inf.";
// Expected for -2, for 1e300 and for 65536 + 889 = 66425. The last would land on port 889 if the
// address were cut to 16 bits, so that row shows it is refused instead of wrapped.
constexpr char address_out_of_range[] = "The port address must be from 0 to 65535.";

class LptSenseTest : public PortModuleTest {
 protected:
  // Reads `address` with `nlhs` outputs asked for; returns the value placed in
  // the first slot, a 1 x 1 real double.
  double read(const mxArray* address, int nlhs = 1) {
    const CallResult result = call(nlhs, {address});
    expect_clean_success(result);
    // at() throws on an empty list, so a call that asked for no output must still come back with a
    // first slot.
    const mxArray* value = result.outputs.at(0);
    EXPECT_NE(value, nullptr);
    // EXPECT_NE records a failure but goes on, so this return keeps a null pointer from the checks
    // below. No low byte equals -1, so the caller's comparison fails too.
    if (!value) return -1;
    EXPECT_TRUE(mxIsDouble(value) && !mxIsComplex(value));
    EXPECT_EQ(dims_of(value), (std::vector<mwSize>{1, 1}));
    return values_of(value).at(0);
  }
};

TEST_F(LptSenseTest, ReturnsTheLowByteOfWhatThePortReads) {
  // `address` is what the call is given and `port` is where the reading is placed, so the 889.7
  // row also checks which port is read. In the second row 421 = 256 + 165, which leaves 165.
  struct port_reading {
    double address;
    std::uint16_t port, reads;
    double expected;
  };
  const port_reading readings[] = {
      {889, 889, 120, 120},
      {889, 889, 421, 165},    // low 8 bits of a 16-bit result
      {889.7, 889, 255, 255},  // truncated address
      {65535, 65535, 7, 7},
  };
  for (const port_reading& r : readings) {
    SCOPED_TRACE(r.address);
    driver.clear();
    driver.set_port(r.port, r.reads);
    EXPECT_EQ(read(scalar(r.address)), r.expected);
    // Sensing must leave the port as it was: a write recorded since the clear fails the row.
    EXPECT_TRUE(driver.writes().empty());
  }
}

TEST_F(LptSenseTest, FillsTheFirstSlotWhenNoOutputIsAsked) {
  driver.set_port(889, 42);
  // With nlhs 0 MATLAB still accepts a value in the first slot and shows it as ans.
  EXPECT_EQ(read(scalar(889), 0), 42);
}

// The read still follows the conversion; a warning made an error ends the
// call before anything is read or loaded.
TEST_F(LptSenseTest, WarnsAboutAnAddressTheConversionChanges) {
  constexpr char whole_address[] = ": it must be a whole number from 0 to 65535.";
  const std::string moved = "lptSense:addressConverted";
  struct warned_read {
    converted_call call;
    std::uint16_t port;
  };
  // An empty identifier and message stand for a call that gives no warning. 65535.5 is only warned
  // about because it truncates to 65535, which is still in range.
  const warned_read cases[] = {
      {{"whole address", {scalar(889)}, "", ""}, 889},
      {{"uint16 address", {numeric_array(mxUINT16_CLASS, {1, 1}, {65535})}, "", ""}, 65535},
      {{"fractional address", {scalar(889.7)}, moved,
        std::string("The port address 889.7 becomes 889") + whole_address}, 889},
      {{"fractional address below 65536", {scalar(65535.5)}, moved,
        std::string("The port address 65535.5 becomes 65535") + whole_address}, 65535},
      {{"two addresses", {double_array({2, 1}, {889, 888})}, "lptSense:notScalar",
        "The port address has 2 elements: only the first is used."}, 889},
  };
  for (const warned_read& c : cases) {
    SCOPED_TRACE(c.call.what);
    driver.clear();
    // Only the converted address is given the reading. In the two-address row that is 889, the
    // first element, so the 77 checked below ties the read to it.
    driver.set_port(c.port, 77);
    const warned_call done = expect_warned(c.call, 1);
    EXPECT_EQ(values_of(done.result.outputs.at(0)), std::vector<double>{77});
  }
}

TEST_F(LptSenseTest, ReleasesTheLibraryAfterTheRead) {
  use_driver(spare_driver);
  // The value is not needed here, but read() still checks that the call succeeded. The library
  // must be gone by the time the call returns.
  read(scalar(889));
  EXPECT_FALSE(library_loaded(spare_driver));
}

TEST_F(LptSenseTest, ReportsEachBindingFailure) {
  // The expected load message depends on the pointer size: a 64-bit build expects the text that
  // mentions IO_LIB, a 32-bit build the plain one.
  const char* load_message = sizeof(void*) == 8 ? port::load_failed_check_io_lib : port::load_failed;
  expect_binding_failures({scalar(889)}, 1, "lptSense", load_message);
  // The binding comes before the argument checks.
  expect_binding_failures({}, 1, "lptSense", load_message);
  // One input too many, after none at all above: once the library binds, both counts give
  // lptSense:inputCount instead.
  expect_binding_failures({scalar(888), scalar(1)}, 1, "lptSense", load_message);
}

TEST_F(LptSenseTest, RejectsWrongArgumentsAfterBinding) {
  // Some rows break two rules to fix which is reported: two outputs with two addresses must give
  // the output count error, not the warning about using the first element.
  expect_rejected({
      {"no input", {}, 1, "Out input argument required", "lptSense:inputCount"},
      {"two inputs", {scalar(888), scalar(1)}, 1, "Out input argument required", "lptSense:inputCount"},
      // A refused call converts nothing, so it gives no conversion warning.
      {"two inputs, converted", {scalar(888.5), scalar(300)}, 1, "Out input argument required", "lptSense:inputCount"},
      {"two outputs, two addresses", {double_array({1, 2}, {888, 889})}, 2, "Only one output argument", "lptSense:outputCount"},
      {"two outputs", {scalar(888)}, 2, "Only one output argument", "lptSense:outputCount"},
      {"empty address", {empty()}, 1, "The port address must be a non-empty real numeric array.", "lptSense:inputNotNumeric"},
      {"text address", {text("x")}, 1, "The port address must be a non-empty real numeric array.", "lptSense:inputNotNumeric"},
      {"NaN address", {scalar(std::numeric_limits<double>::quiet_NaN())}, 1, not_finite_address, "lptSense:inputNotFinite"},
      {"infinite address", {scalar(std::numeric_limits<double>::infinity())}, 1, not_finite_address, "lptSense:inputNotFinite"},
      {"minus infinite address", {scalar(-std::numeric_limits<double>::infinity())}, 1, not_finite_address, "lptSense:inputNotFinite"},
      {"negative address", {scalar(-2)}, 1, address_out_of_range, "lptSense:addressOutOfRange"},
      {"address beyond 16 bits", {scalar(65536 + 889)}, 1, address_out_of_range, "lptSense:addressOutOfRange"},
      {"address 1e300", {scalar(1e300)}, 1, address_out_of_range, "lptSense:addressOutOfRange"},
  });
}

}  // namespace
