// lptHold against the substitute host, and the argument conversion that all
// three port modules share.
#include <cmath>
#include <limits>

#include "port/binding.h"
#include "tests/port/port_test_support.h"

namespace {

using namespace port_test;
using namespace substitute_host;

// Declared inside the unnamed namespace, this name is found before the nan function that <cmath>
// may place in the global one.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr char not_finite_address[] = "The port address must be a finite number, not NaN or Inf.";
// The range is checked on the number as given, before truncation: -0.5 is refused although it
// would truncate to 0, while 65535.5 is accepted and becomes 65535.
constexpr char address_out_of_range[] = "The port address must be from 0 to 65535.";

// One input number with the results expected for an address (low 16 bits) and for a byte (low 8
// bits). The suffix 64 or 32 is the width of the integer in between, not of the result. For
// example, -12.9 truncates to -12, which gives 65536 - 12 = 65524 and 256 - 12 = 244.
struct conversion_case {
  double number;
  std::uint16_t address64, address32;
  std::uint8_t byte64, byte32;
};

// Truncation toward zero, then the low 16 or 8 bits of a 64- or 32-bit
// integer; NaN and out-of-range numbers give the most negative integer, all
// of whose low bits are 0.
const conversion_case conversions[] = {
    {888, 888, 888, 120, 120},
    {12.9, 12, 12, 12, 12},
    {-12.9, 65524, 65524, 244, 244},
    {-1, 65535, 65535, 255, 255},
    {256, 256, 256, 0, 0},
    {300, 300, 300, 44, 44},
    {65536 + 889.5, 889, 889, 121, 121},
    {4294967296.0 + 888, 888, 0, 120, 0},
    {2147483648.0, 0, 0, 0, 0},
    {-2147483648.0, 0, 0, 0, 0},
    {1e30, 0, 0, 0, 0},
    {-inf, 0, 0, 0, 0},
    {nan, 0, 0, 0, 0},
};

// Calls the conversion template directly with both widths, so either build checks all four
// columns. The tests through the module see only the width of the build they run in.
TEST(PortArgumentConversion, KeepsTheLowBitsOfEitherIntermediateWidth) {
  for (const conversion_case& c : conversions) {
    SCOPED_TRACE(c.number);
    // The extra parentheses are needed: without them the macro would split its arguments at the
    // comma between the template arguments.
    EXPECT_EQ((port::low_bits<std::uint16_t, std::int64_t>(c.number)), c.address64);
    EXPECT_EQ((port::low_bits<std::uint8_t, std::int64_t>(c.number)), c.byte64);
    // The widths part at 4294967296 + 888: 64 bits hold it and keep 888, but it is out of range
    // for 32 bits, which gives the most negative integer and so 0.
    EXPECT_EQ((port::low_bits<std::uint16_t, std::int32_t>(c.number)), c.address32);
    EXPECT_EQ((port::low_bits<std::uint8_t, std::int32_t>(c.number)), c.byte32);
  }
}

// Adds nothing to the shared fixture; it gives these tests a suite name of their own.
class LptHoldTest : public PortModuleTest {};

TEST_F(LptHoldTest, WritesTheConvertedAddressAndByteAndKeepsIt) {
  // The pointer size tells which build this is, and so which columns of the table apply.
  constexpr bool wide = sizeof(void*) == 8;
  for (const conversion_case& c : conversions) {
    SCOPED_TRACE(c.number);
    driver.clear();
    // An address outside 0 to 65535 is refused (see below); its byte still converts.
    const bool in_range = c.number >= 0 && c.number < 65536;
    // NaN compares false with both bounds, so it takes the substitute address 888 just as the
    // numbers out of range do.
    expect_clean_success(call(0, {scalar(in_range ? c.number : 888), scalar(c.number)}));
    const auto writes = driver.writes();
    ASSERT_EQ(writes.size(), 1u);
    // For the addresses in range both columns agree, so only the byte can show the build's width,
    // in the row 4294967296 + 888: 120 or 0.
    EXPECT_EQ(writes[0].address, in_range ? (wide ? c.address64 : c.address32) : 888);
    EXPECT_EQ(writes[0].value, wide ? c.byte64 : c.byte32);
  }
}

// The address comes as a uint16 and the value as a 1-by-2 double array, of which 3 is written and
// 9 ignored.
TEST_F(LptHoldTest, ReadsTheFirstElementOfAnyRealNumericClass) {
  expect_clean_success(call(0, {numeric_array(mxUINT16_CLASS, {1, 1}, {888}), double_array({1, 2}, {3, 9})}));
  const auto writes = driver.writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].address, 888);
  EXPECT_EQ(writes[0].value, 3);
}

// The ends of the conversion messages. The cases put the number and its result in front, as in
// "The value 300 becomes 44".
constexpr char whole_address[] = ": it must be a whole number from 0 to 65535.";
constexpr char whole_byte[] = ": it must be a whole number from 0 to 255.";

// One warning per call, whatever the number of inputs converted; the write
// still follows the conversion. The far address shows each build's
// intermediate width.
TEST_F(LptHoldTest, WarnsOnceAboutEveryInputTheConversionChanges) {
  // A call with the warning it must give (both texts empty for none) and the single write that
  // must still take place.
  struct warned_write {
    converted_call call;
    std::uint16_t address;
    std::uint8_t value;
  };
  // A call has one identifier but may have several messages, joined by a space. The first finding
  // names the warning: the address comes before the value, and within one input the element count
  // comes before the conversion. So the value {300, 2} warns as notScalar and then reports 300
  // becoming 44, since 300 - 256 = 44.
  const std::string converted = "lptHold:valueConverted", moved = "lptHold:addressConverted",
                    not_scalar = "lptHold:notScalar";
  const warned_write cases[] = {
      {{"whole numbers in range", {scalar(888), scalar(255)}, "", ""}, 888, 255},
      {{"the largest address, value 0", {scalar(65535), scalar(0)}, "", ""}, 65535, 0},
      {{"integer classes in range", {numeric_array(mxUINT16_CLASS, {1, 1}, {888}),
                                     numeric_array(mxUINT8_CLASS, {1, 1}, {200})}, "", ""}, 888, 200},
      {{"NaN value", {scalar(888), scalar(nan)}, converted, std::string("The value NaN becomes 0") + whole_byte},
       888, 0},
      {{"infinite value", {scalar(888), scalar(inf)}, converted, std::string("The value Inf becomes 0") + whole_byte},
       888, 0},
      {{"value 256", {scalar(888), scalar(256)}, converted, std::string("The value 256 becomes 0") + whole_byte},
       888, 0},
      {{"value -1", {scalar(888), scalar(-1)}, converted, std::string("The value -1 becomes 255") + whole_byte},
       888, 255},
      {{"fractional value", {scalar(888), scalar(12.9)}, converted,
        std::string("The value 12.9 becomes 12") + whole_byte}, 888, 12},
      {{"int8 value -1", {scalar(888), numeric_array(mxINT8_CLASS, {1, 1}, {-1})}, converted,
        std::string("The value -1 becomes 255") + whole_byte}, 888, 255},
      {{"fractional address", {scalar(888.5), scalar(3)}, moved,
        std::string("The port address 888.5 becomes 888") + whole_address}, 888, 3},
      {{"fractional address below 65536", {scalar(65535.5), scalar(3)}, moved,
        std::string("The port address 65535.5 becomes 65535") + whole_address}, 65535, 3},
      {{"both converted: the address names the warning", {scalar(888.5), scalar(300)}, moved,
        std::string("The port address 888.5 becomes 888") + whole_address + " The value 300 becomes 44" + whole_byte},
       888, 44},
      {{"two addresses", {double_array({1, 2}, {888, 889}), scalar(12)}, not_scalar,
        "The port address has 2 elements: only the first is used."}, 888, 12},
      {{"three values", {scalar(888), double_array({3, 1}, {1, 2, 3})}, not_scalar,
        "The value has 3 elements: only the first is used."}, 888, 1},
      {{"two values, the first converted", {scalar(888), double_array({1, 2}, {300, 2})}, not_scalar,
        std::string("The value has 2 elements: only the first is used. The value 300 becomes 44") + whole_byte},
       888, 44},
      {{"a converted address before two values", {scalar(888.5), double_array({1, 2}, {1, 2})}, moved,
        std::string("The port address 888.5 becomes 888") + whole_address +
            " The value has 2 elements: only the first is used."}, 888, 1},
  };
  for (const warned_write& c : cases) {
    SCOPED_TRACE(c.call.what);
    // Forgets the writes of the case before, so that the count below is for this call alone.
    driver.clear();
    const warned_call done = expect_warned(c.call, 0);
    // An assertion, because the next lines index the first write. When it fails it leaves the
    // whole test, and the remaining cases do not run.
    ASSERT_EQ(done.writes.size(), 1u);
    EXPECT_EQ(done.writes[0].address, c.address);
    EXPECT_EQ(done.writes[0].value, c.value);
  }
}

// The module must not keep the library loaded between calls, so one successful call is made and
// the library is looked for afterwards.
TEST_F(LptHoldTest, ReleasesTheLibraryAfterTheWrite) {
  use_driver(spare_driver);
  expect_clean_success(call(0, {scalar(888), scalar(3)}));
  EXPECT_FALSE(library_loaded(spare_driver));
}

TEST_F(LptHoldTest, ReportsEachBindingFailure) {
  // With correct arguments first, so that nothing but the binding can fail. The second round has
  // one input too few and an output too many, yet expects the same failures.
  expect_binding_failures({scalar(888), scalar(3)}, 0, "lptHold", port::load_failed);
  // The binding comes before the argument checks.
  expect_binding_failures({scalar(888)}, 1, "lptHold", port::load_failed);
}

// The cases also fix the order of the checks, since a call with two faults reports the earlier
// one: input count, output count, then the inputs themselves. A NaN address is refused while a NaN
// value is converted to 0 with a warning, so the NaN value in a call with an output shows up only
// as the output error.
TEST_F(LptHoldTest, RejectsWrongArgumentsAfterBindingAndWritesNothing) {
  // Each case gives its name, the inputs, the number of outputs asked for, the message and the
  // identifier. The integer class does not exempt an address from the range: int32 -65536 has 16
  // low bits of 0 and would otherwise pass as address 0.
  expect_rejected({
      {"one input", {scalar(888)}, 0, "Two input arguments required", "lptHold:inputCount"},
      {"three inputs", {scalar(888), scalar(3), scalar(10)}, 0, "Two input arguments required", "lptHold:inputCount"},
      // A refused call converts nothing, so it gives no conversion warning.
      {"one input, converted", {scalar(888.5)}, 0, "Two input arguments required", "lptHold:inputCount"},
      {"an output, a NaN value", {scalar(888), scalar(nan)}, 1, "No output argument allowed", "lptHold:outputCount"},
      {"text address, two values", {text("888"), double_array({1, 2}, {1, 2})}, 0,
       "The port address must be a non-empty real numeric array.", "lptHold:inputNotNumeric"},
      {"inputs before outputs", {}, 1, "Two input arguments required", "lptHold:inputCount"},
      {"an output", {scalar(888), scalar(3)}, 1, "No output argument allowed", "lptHold:outputCount"},
      {"empty address", {empty(), scalar(3)}, 0, "The port address must be a non-empty real numeric array.", "lptHold:inputNotNumeric"},
      {"text address", {text("888"), scalar(3)}, 0, "The port address must be a non-empty real numeric array.", "lptHold:inputNotNumeric"},
      {"complex value", {scalar(888), complex_array({1, 1})}, 0, "The value must be a non-empty real numeric array.", "lptHold:inputNotNumeric"},
      {"sparse value", {scalar(888), sparse_array({1, 1})}, 0, "The value must be a non-empty real numeric array.", "lptHold:inputNotNumeric"},
      {"logical value", {scalar(888), logical_scalar(true)}, 0, "The value must be a non-empty real numeric array.", "lptHold:inputNotNumeric"},
      {"NaN address", {scalar(nan), scalar(3)}, 0, not_finite_address, "lptHold:inputNotFinite"},
      {"infinite address", {scalar(inf), scalar(3)}, 0, not_finite_address, "lptHold:inputNotFinite"},
      {"minus infinite address", {scalar(-inf), scalar(3)}, 0, not_finite_address, "lptHold:inputNotFinite"},
      {"NaN single address", {numeric_array(mxSINGLE_CLASS, {1, 1}, {nan}), scalar(3)}, 0, not_finite_address, "lptHold:inputNotFinite"},
      // Kept to 16 bits, these would reach another port: 65535, 0, 889.
      {"address -1", {scalar(-1), scalar(3)}, 0, address_out_of_range, "lptHold:addressOutOfRange"},
      {"address -0.5", {scalar(-0.5), scalar(3)}, 0, address_out_of_range, "lptHold:addressOutOfRange"},
      {"address 65536", {scalar(65536), scalar(3)}, 0, address_out_of_range, "lptHold:addressOutOfRange"},
      {"address beyond 16 bits", {scalar(65536 + 889), scalar(3)}, 0, address_out_of_range, "lptHold:addressOutOfRange"},
      {"address beyond 32 bits", {scalar(4294967296.0 + 888), scalar(3)}, 0, address_out_of_range, "lptHold:addressOutOfRange"},
      {"int32 address -65536", {numeric_array(mxINT32_CLASS, {1, 1}, {-65536}), scalar(6)}, 0, address_out_of_range, "lptHold:addressOutOfRange"},
      {"an output before an address out of range", {scalar(-1), scalar(3)}, 1, "No output argument allowed", "lptHold:outputCount"},
  });
}

}  // namespace
