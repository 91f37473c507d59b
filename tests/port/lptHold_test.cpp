// lptHold against the substitute host, and the argument conversion that all
// three port modules share.
#include <cmath>
#include <limits>

#include "port/binding.h"
#include "tests/port/port_test_support.h"

namespace {

using namespace port_test;
using namespace substitute_host;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr char not_finite_address[] = "The port address must be a finite number, not NaN or Inf.";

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

TEST(PortArgumentConversion, KeepsTheLowBitsOfEitherIntermediateWidth) {
  for (const conversion_case& c : conversions) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ((port::low_bits<std::uint16_t, std::int64_t>(c.number)), c.address64);
    EXPECT_EQ((port::low_bits<std::uint8_t, std::int64_t>(c.number)), c.byte64);
    EXPECT_EQ((port::low_bits<std::uint16_t, std::int32_t>(c.number)), c.address32);
    EXPECT_EQ((port::low_bits<std::uint8_t, std::int32_t>(c.number)), c.byte32);
  }
}

class LptHoldTest : public PortModuleTest {};

TEST_F(LptHoldTest, WritesTheConvertedAddressAndByteAndKeepsIt) {
  constexpr bool wide = sizeof(void*) == 8;
  for (const conversion_case& c : conversions) {
    SCOPED_TRACE(c.number);
    driver.clear();
    // A NaN or infinite address is refused (see below); its byte still converts.
    const bool finite = std::isfinite(c.number);
    expect_clean_success(call(0, {scalar(finite ? c.number : 888), scalar(c.number)}));
    const auto writes = driver.writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].address, finite ? (wide ? c.address64 : c.address32) : 888);
    EXPECT_EQ(writes[0].value, wide ? c.byte64 : c.byte32);
  }
}

TEST_F(LptHoldTest, ReadsTheFirstElementOfAnyRealNumericClass) {
  expect_clean_success(call(0, {numeric_array(mxUINT16_CLASS, {1, 1}, {888}), double_array({1, 2}, {3, 9})}));
  const auto writes = driver.writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].address, 888);
  EXPECT_EQ(writes[0].value, 3);
}

TEST_F(LptHoldTest, ReleasesTheLibraryAfterTheWrite) {
  use_driver(spare_driver);
  expect_clean_success(call(0, {scalar(888), scalar(3)}));
  EXPECT_FALSE(library_loaded(spare_driver));
}

TEST_F(LptHoldTest, ReportsEachBindingFailure) {
  expect_binding_failures({scalar(888), scalar(3)}, 0, "lptHold", port::load_failed);
  // The binding comes before the argument checks.
  expect_binding_failures({scalar(888)}, 1, "lptHold", port::load_failed);
}

TEST_F(LptHoldTest, RejectsWrongArgumentsAfterBindingAndWritesNothing) {
  expect_rejected({
      {"one input", {scalar(888)}, 0, "Two input arguments required"},
      {"three inputs", {scalar(888), scalar(3), scalar(10)}, 0, "Two input arguments required"},
      {"inputs before outputs", {}, 1, "Two input arguments required"},
      {"an output", {scalar(888), scalar(3)}, 1, "No output argument allowed"},
      {"empty address", {empty(), scalar(3)}, 0, "The port address must be a non-empty real numeric array."},
      {"text address", {text("888"), scalar(3)}, 0, "The port address must be a non-empty real numeric array."},
      {"complex value", {scalar(888), complex_array({1, 1})}, 0, "The value must be a non-empty real numeric array."},
      {"sparse value", {scalar(888), sparse_array({1, 1})}, 0, "The value must be a non-empty real numeric array."},
      {"logical value", {scalar(888), logical_scalar(true)}, 0, "The value must be a non-empty real numeric array."},
      {"NaN address", {scalar(nan), scalar(3)}, 0, not_finite_address},
      {"infinite address", {scalar(inf), scalar(3)}, 0, not_finite_address},
      {"minus infinite address", {scalar(-inf), scalar(3)}, 0, not_finite_address},
      {"NaN single address", {numeric_array(mxSINGLE_CLASS, {1, 1}, {nan}), scalar(3)}, 0, not_finite_address},
  });
}

}  // namespace
