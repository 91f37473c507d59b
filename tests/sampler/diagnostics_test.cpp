// The generator's periods and the searches for inputs the entry warns about.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "sampler/cholesky.h"
#include "sampler/diagnostics.h"
#include "sampler/generator.h"
#include "sampler/period.h"

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Finds a later state by plain stepping, which gives a check on periods that does not rely on the
// period code.
std::uint32_t steps_ahead(std::uint32_t state, int steps) {
  for (int k = 0; k < steps; ++k) state = sampler::next_state(state);
  return state;
}

// Zero steps to itself, hence period 1, and 76676535 is 585 * 131071. Returning after 585 steps
// shows only that the period divides 585; not returning after 195 rules out the divisors of 195.
TEST(StatePeriod, KnownStatesAndTheirCycles) {
  EXPECT_EQ(sampler::state_period(0), 1u);
  EXPECT_EQ(sampler::state_period(1), 76676535u);
  EXPECT_EQ(sampler::state_period(34504), 585u);
  EXPECT_EQ(steps_ahead(34504, 585), 34504u);
  EXPECT_NE(steps_ahead(34504, 195), 34504u);
}

TEST(StatePeriod, LongCycleTestAgreesWithThePeriod) {
  // Random states, nearly all on long cycles, and two kinds of short ones:
  // (A^585 + I) s keeps no part of period 585, so its period divides
  // 4 * 131071; 34504 keeps no part of period 131071.
  std::vector<std::uint32_t> states{0, 1, 34504, 0x80000000u, 0xffffffffu};
  std::uint32_t s = 12345;
  // The multiplication wraps at 32 bits and scatters the states, so that they are not simply
  // successive steps along one cycle.
  for (int k = 0; k < 300; ++k) states.push_back(s = sampler::next_state(s * 2654435761u + 1));
  for (std::uint32_t r : {7u, 99u, 123456u}) states.push_back(steps_ahead(r, 585) ^ r);
  int short_ones = 0;
  for (std::uint32_t state : states) {
    SCOPED_TRACE(state);
    const std::uint64_t period = sampler::state_period(state);
    EXPECT_EQ(sampler::longest_cycle % period, 0u);
    EXPECT_EQ(sampler::on_long_cycle(state), period >= sampler::shortest_long_cycle);
    // Counts the short cycles met. At least five are certain to be in the list: 0, 34504 and the
    // three built just above. The check after the loop thus fails if the short side was not really
    // exercised.
    short_ones += period < sampler::shortest_long_cycle;
  }
  EXPECT_GE(short_ones, 5);
}

std::vector<double> factors_of(const std::vector<double>& blocks, int d) {
  std::vector<double> factor(blocks.size());
  // The block count follows from the size, so the vector must hold whole d x d blocks.
  sampler::chol(blocks.data(), factor.data(), d, static_cast<int>(blocks.size()) / (d * d));
  return factor;
}

TEST(Diagnostics, FirstIndefiniteBlock) {
  struct Case {
    const char* name;
    std::vector<double> blocks;  // column-major 2 x 2 blocks
    std::int64_t expected;
  };
  // The search reads the factor and not the covariance, so each fault has to show there. In the
  // nearly singular case the last pivot is the root of about -1e-12, which is NaN. A zero last
  // pivot gives a finite factor but must be reported as well. The result is the block's index, or
  // -1 if none is at fault.
  const Case cases[] = {
      {"identity and a correlated block", {1, 0, 0, 1, 2, 1, 1, 2}, -1},
      {"indefinite: NaN in the factor", {1, 2, 2, 1}, 0},
      {"zero first pivot: infinity and NaN", {0, 1, 1, 1}, 0},
      {"zero last pivot: a degenerate factor", {1, 0, 0, 0}, 0},
      {"nearly singular: NaN", {1, 1, 1, 1 - 1e-12}, 0},
      {"the second block", {1, 0, 0, 1, 0, 0, 0, 1}, 1},
      {"NaN input", {nan, 0, 0, 1}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> factor = factors_of(c.blocks, 2);
    EXPECT_EQ(sampler::first_indefinite_block(factor.data(), 2, static_cast<std::int64_t>(c.blocks.size() / 4)),
              c.expected);
  }
}

TEST(Diagnostics, FirstNonfiniteMean) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    std::vector<double> means;  // 2 values a component
    std::int64_t expected;
  };
  // The result is the number of the mean, not of the element: infinity at element 4, with two
  // values a mean, gives 2. Values near the limits of a double are still finite and must pass.
  const Case cases[] = {
      {"finite, huge and tiny", {0, 1e308, -1e308, 4.9e-324}, -1},
      {"NaN in the second row of the first mean", {0, nan, 1, 1}, 0},
      {"Inf in the third mean", {0, 0, 1, 1, inf, 2}, 2},
      {"-Inf in the last row", {0, 0, 1, -inf}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sampler::first_nonfinite_item(c.means.data(), 2, static_cast<std::int64_t>(c.means.size() / 2)),
              c.expected);
  }
  EXPECT_EQ(sampler::first_nonfinite_item(nullptr, 0, 3), -1);  // d = 0: nothing to read
}

// Blocks whose triangles differ by rounding pass; anything beyond warns, and
// the element named is the first one below the diagonal, column by column.
TEST(Diagnostics, FirstAsymmetricElement) {
  const double eps = sampler::epsilon;
  // Just inside and just outside the tolerance for d = 2, at a scale of 2
  // (sqrt(4 * 1)): 16 * 2 * eps * 2 = 64 eps.
  const double inside = 0.5 + 60 * eps, outside = 0.5 + 68 * eps;
  struct Case {
    const char* name;
    int d;
    std::vector<double> blocks;  // column-major
    std::int64_t expected;
  };
  // Here the result is an element's index across all blocks. In the 3x3 case the second block
  // starts at 9, and its element (3, 2), counted from one, lies at 2 + 1 * 3 = 5. The tiny
  // covariances have opposite signs yet pass, since their difference is negligible beside
  // variances of 1.
  const Case cases[] = {
      {"symmetric", 2, {4, 0.5, 0.5, 1}, -1},
      {"lower triangle given, upper left 0 (a typo the draw reads as 0)", 2, {1, 0.8, 0, 1}, 1},
      {"upper triangle only", 2, {1, 0, 0.8, 1}, 1},
      {"differs within rounding", 2, {4, 0.5, inside, 1}, -1},
      {"differs beyond rounding", 2, {4, 0.5, outside, 1}, 1},
      {"tiny covariance, judged against the variances", 2, {1, 1e-17, -3e-17, 1}, -1},
      {"zero variances: judged against the elements themselves", 2, {0, 1e-300, 0, 0}, 1},
      {"NaN is left to the factor's test", 2, {1, nan, 0, 1}, -1},
      {"the second block, element (3, 2)", 3, {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 0, 1, 0.5, 0, 0.4, 1}, 9 + 5},
      {"the first of two faults in a block: (2, 1) before (3, 2)", 3, {1, 0.1, 0, 0, 1, 0.2, 0, 0, 1}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t nblocks = static_cast<std::int64_t>(c.blocks.size()) / (c.d * c.d);
    EXPECT_EQ(sampler::first_asymmetric_element(c.blocks.data(), c.d, nblocks), c.expected);
  }
}

TEST(Diagnostics, WeightFaults) {
  const double eps = sampler::epsilon;
  // The invalid and unreachable results index single weights across all mixtures, while the
  // unnormalised result is the index of a mixture.
  struct Case {
    const char* name;
    std::vector<double> p;
    std::int64_t M;
    std::int64_t invalid, unnormalised, unreachable;
  };
  // For two weights the tolerance is 8 eps, so a sum short by 7 eps passes and one short by 9 eps
  // does not. For {3, 7} the running sum is past 1 at the first weight, so weight 1 can never be
  // drawn, and that finding stands in for the one about the sum. In the last case the faults sit
  // in mixtures 3, 1 and 2, giving weight 6, mixture 1 and weight 5.
  const Case cases[] = {
      {"normalised", {0.3, 0.7}, 2, -1, -1, -1},
      {"thirds, rounded", {1.0 / 3, 1.0 / 3, 1.0 / 3}, 3, -1, -1, -1},
      {"tenths, rounded", {0.1, 0.2, 0.3, 0.4}, 4, -1, -1, -1},
      {"within rounding of 1 (4 M eps)", {0.5, 0.5 - 7 * eps}, 2, -1, -1, -1},
      {"beyond rounding of 1", {0.5, 0.5 - 9 * eps}, 2, -1, 0, -1},
      {"not normalised, the last weight unread by the draw", {0.3, 0.9}, 2, -1, 0, -1},
      {"sum 0.2", {0.1, 0.1}, 2, -1, 0, -1},
      {"sum 1.1", {0.5, 0.3, 0.3}, 3, -1, 0, -1},
      {"all zero", {0, 0}, 2, -1, 0, -1},
      {"sums past 1 before a zero weight only", {1.5, 0}, 2, -1, 0, -1},
      {"counts: unreachable, which tells the sum too", {3, 7}, 2, -1, -1, 1},
      {"NaN", {nan, 0.5}, 2, 0, -1, -1},
      {"negative, summing to 1", {-0.2, 1.2}, 2, 0, -1, -1},
      {"negative, summing to 0.3", {-0.2, 0.5}, 2, 0, 0, -1},
      {"zero weight left at the end", {0.5, 0.5, 0}, 3, -1, -1, -1},
      {"sums reach 1 before a positive weight", {0.5, 0.5, 0.2}, 3, -1, -1, 2},
      {"a single component's weight is never read", {nan}, 1, -1, -1, -1},
      {"faults in the second mixture", {0.2, 0.3, 0.5, -0.1, 2, 1}, 3, 3, -1, 5},
      {"each kind in a mixture of its own", {0.5, 0.5, 0.1, 0.1, 2, 2, nan, 1}, 2, 6, 1, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t mixtures = static_cast<std::int64_t>(c.p.size()) / c.M;
    // The three searches run on the same weights, so each case also pins which of them stay silent
    // when another reports.
    EXPECT_EQ(sampler::first_invalid_weight(c.p.data(), c.M, mixtures), c.invalid);
    EXPECT_EQ(sampler::first_unnormalised_mixture(c.p.data(), c.M, mixtures), c.unnormalised);
    EXPECT_EQ(sampler::first_unreachable_component(c.p.data(), c.M, mixtures), c.unreachable);
  }
}

}  // namespace
