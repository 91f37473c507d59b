#include "sampler/generator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ios>
#include <limits>

namespace {

using namespace sampler;

// The generator the tests draw from, set to each test's state.
xorshift_generator generator;

std::int32_t as_signed(std::uint32_t s) { return static_cast<std::int32_t>(s); }

class Generator : public ::testing::Test {
 protected:
  void SetUp() override { randnini(); }
};

TEST(XorshiftStep, KnownStatesFromOne) {
  generator.jsr = 1;
  const std::int32_t expected[] = {4325937, -2145106671, 1254404419, 540907926};
  for (std::int32_t state : expected) EXPECT_EQ(as_signed(jsr_step(generator)), state);
  EXPECT_EQ(as_signed(generator.jsr), 540907926);
}

TEST(XorshiftStep, EdgeStates) {
  EXPECT_EQ(as_signed(next_state(0x80000000u)), -2138832896);
  EXPECT_EQ(next_state(131071u), 16252928u);
  EXPECT_EQ(next_state(0u), 0u);
}

TEST(XorshiftStep, CycleLengths) {
  // Every state returns after 306,706,140 steps; state 1 lies on a cycle of
  // 76,676,535, so no state has the full period.
  std::uint32_t s = 1;
  for (std::uint32_t n = 0; n < 76676535u; ++n) s = next_state(s);
  EXPECT_EQ(s, 1u);
  s = 1;
  for (std::uint32_t n = 0; n < 76676535u / 5; ++n) s = next_state(s);
  EXPECT_NE(s, 1u);

  const std::uint32_t start = 0x9e3779b9u;
  s = start;
  for (std::uint32_t n = 0; n < 306706140u; ++n) s = next_state(s);
  EXPECT_EQ(s, start);
}

TEST(Uniform, KnownValuesAndExtremes) {
  generator.jsr = 1;
  EXPECT_EQ(uni(generator), 0.5010072105072721);
  EXPECT_EQ(uniform_from(0x80000000u), 9.374597120803685e-08);
  EXPECT_EQ(uniform_from(0x7fffffffu), 0.9999999060211981);
  EXPECT_EQ(uniform_from(0u), 0.5);
}

TEST_F(Generator, Tables) {
  EXPECT_EQ(kn[0], 1991057938u);
  EXPECT_EQ(kn[1], 0u);
  EXPECT_EQ(kn[2], 1611602771u);
  EXPECT_EQ(kn[127], 2010539237u);
  EXPECT_EQ(wn[127], 1.6030947938091123e-9);
  EXPECT_EQ(fn[0], 1.0);
  EXPECT_DOUBLE_EQ(fn[1], 0.9635996931270862);
  EXPECT_DOUBLE_EQ(fn[127], 0.002669629083880923);
  for (int i = 0; i < 128; ++i) {
    EXPECT_LT(kn[i], 0x80000000u) << i;
    if (i > 0) {
      EXPECT_GT(fn[i - 1], fn[i]) << i;  // the density falls outwards
    }
  }

  // Rebuilding gives the same tables to the bit.
  std::uint32_t kn_before[128];
  double wn_before[128], fn_before[128];
  std::copy(kn, kn + 128, kn_before);
  std::copy(wn, wn + 128, wn_before);
  std::copy(fn, fn + 128, fn_before);
  randnini();
  EXPECT_TRUE(std::equal(kn, kn + 128, kn_before));
  EXPECT_EQ(0, std::memcmp(wn, wn_before, sizeof wn));
  EXPECT_EQ(0, std::memcmp(fn, fn_before, sizeof fn));
}

TEST_F(Generator, FirstNormalsFromOne) {
  generator.jsr = 1;
  EXPECT_NEAR(randn(generator), 0.0026816137713, 1e-12);
  EXPECT_EQ(generator.iz, 49);  // fast path in box 49

  // Box 17 fails the fast path, the wedge test with the third state rejects,
  // and the fresh attempt with the fourth state (box 22) is accepted.
  EXPECT_NEAR(randn(generator), 0.2346553768679, 1e-12);
  EXPECT_EQ(generator.iz, 22);
  EXPECT_EQ(as_signed(generator.jsr), 540907926);
  EXPECT_EQ(generator.hz, 540907926);
}

TEST_F(Generator, ZeroStateRepeatsItself) {
  generator.jsr = 0;
  for (int n = 0; n < 3; ++n) {
    EXPECT_EQ(uni(generator), 0.5);
    EXPECT_EQ(randn(generator), 0.0);
    EXPECT_EQ(generator.iz, 0);
  }
  EXPECT_EQ(generator.jsr, 0u);
}

// The state that steps to s, by undoing the three xorshifts in reverse.
std::uint32_t previous_state(std::uint32_t s) {
  auto undo_left = [](std::uint32_t y, int k) {
    std::uint32_t x = y;
    for (int n = 0; n < 32 / k; ++n) x = y ^ (x << k);
    return x;
  };
  auto undo_right = [](std::uint32_t y, int k) {
    std::uint32_t x = y;
    for (int n = 0; n < 32 / k; ++n) x = y ^ (x >> k);
    return x;
  };
  return undo_left(undo_right(undo_left(s, 5), 13), 17);
}

TEST_F(Generator, MostNegativeDrawEndsInNegativeTail) {
  generator.jsr = previous_state(0x80000000u);
  ASSERT_EQ(next_state(generator.jsr), 0x80000000u);
  EXPECT_LT(randn(generator), -3.44262);
  EXPECT_EQ(generator.hz, std::numeric_limits<std::int32_t>::min());  // the tail leaves generator.hz and generator.iz alone
  EXPECT_EQ(generator.iz, 0);
}

TEST_F(Generator, BoxOneAlwaysTakesTheWedgeTest) {
  // kn[1] = 0: even the smallest draw in box 1 fails the fast path and nfix
  // consumes one more step for the wedge uniform.
  generator.hz = 1;
  generator.iz = 1;
  generator.jsr = 777;
  const std::uint32_t before = generator.jsr;
  const double x = nfix(generator);
  EXPECT_EQ(x, 1 * wn[1]);  // tiny |x|: the wedge test accepts at once
  EXPECT_EQ(generator.jsr, next_state(before));
}

TEST_F(Generator, TailSignFollowsTheAttempt) {
  // Box 0 attempts beyond the base strip's threshold, on either side.
  for (std::int32_t attempt : {2147483520, -2147483520}) {
    ASSERT_GE(magnitude(static_cast<std::uint32_t>(attempt)), kn[0]);
    for (std::uint32_t seed = 1; seed < 200; ++seed) {
      generator.hz = attempt;
      generator.iz = 0;
      generator.jsr = seed;
      const double x = nfix(generator);
      EXPECT_GT(std::fabs(x), 3.44262);
      EXPECT_EQ(x > 0, attempt > 0);
    }
  }
}

TEST_F(Generator, TailResultsToTheBit) {
  // States whose next attempt lands in box 0 beyond the base strip, on either
  // side; the second needs two passes of the tail loop. Results worked out in
  // IEEE double arithmetic apart from this code: the tail adds the rounded
  // 3.44262, not the strip's edge 3.442619855899, which would change every bit
  // pattern below.
  struct Case {
    std::uint32_t state;
    double expected;
    std::uint32_t state_after;
  };
  const Case cases[] = {
      {3456, 0x1.f3ffe4f0af148p+1, 2634039353u},
      {16418, -0x1.bfe830f523198p+1, 3085164749u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    generator.jsr = c.state;
    const double x = randn(generator);
    EXPECT_EQ(0, std::memcmp(&x, &c.expected, sizeof x)) << std::hexfloat << x;
    EXPECT_EQ(generator.iz, 0);
    EXPECT_EQ(generator.jsr, c.state_after);
  }
}

}  // namespace
