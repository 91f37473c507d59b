/*
 * Checks the block Cholesky factorisation and the matrix-vector product on column-major arrays.
 * Single blocks go through a helper that fills the output with a marker before factoring, and a
 * NaN-aware comparison then judges the result element by element. Fixed examples pin exact values,
 * including the NaN and infinity that bad pivots leave behind, while random blocks are judged by
 * multiplying the factor back. The remaining tests cover which input is read, separate blocks,
 * offsets and empty sizes.
 */
#include "sampler/cholesky.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

using sampler::chol;
using sampler::matvect;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Bitwise equality that also matches NaN with NaN.
void expect_same(const std::vector<double>& actual, const std::vector<double>& expected) {
  // A size mismatch ends this helper before it can index past the shorter vector, but the calling
  // test carries on.
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t k = 0; k < actual.size(); ++k) {
    if (std::isnan(expected[k]))
      EXPECT_TRUE(std::isnan(actual[k])) << "element " << k;
    else
      EXPECT_EQ(actual[k], expected[k]) << "element " << k;
  }
}

std::vector<double> factor(const std::vector<double>& block, int d) {
  // The marker exposes any element left unwritten; the zeros above the diagonal must be written
  // too.
  std::vector<double> out(block.size(), -99.0);
  chol(block.data(), out.data(), d, 1);
  return out;
}

struct Example {
  const char* name;
  int d;
  std::vector<double> block;     // column-major
  std::vector<double> expected;  // column-major L
};

TEST(Chol, KnownFactors) {
  // For the 2x2 case, sqrt(4) = 2, 2/2 = 1 and sqrt(5 - 1) = 2. A bad pivot raises no error but
  // spreads: with a zero first pivot, 1/0 gives infinity, and the next pivot is the root of minus
  // infinity, NaN.
  const Example examples[] = {
      {"scalar", 1, {9}, {3}},
      {"negative scalar", 1, {-4}, {nan}},
      {"2x2", 2, {4, 2, 2, 5}, {2, 1, 0, 2}},
      {"3x3", 3, {4, 2, 2, 2, 5, 3, 2, 3, 6}, {2, 1, 1, 0, 2, 1, 0, 0, 2}},
      {"identity", 3, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
      {"indefinite", 2, {1, 2, 2, 1}, {1, 2, 0, nan}},
      {"zero first pivot", 2, {0, 1, 1, 1}, {0, inf, 0, nan}},
      {"zero last pivot", 2, {1, 1, 1, 1}, {1, 1, 0, 0}},
      {"negative middle pivot", 3, {1, 0, 0, 0, -1, 0, 0, 0, 1}, {1, 0, 0, 0, nan, nan, 0, 0, nan}},
      // Worked out step by step in IEEE double arithmetic apart from this code.
      // Dividing by a pivot instead of multiplying by its rounded reciprocal
      // changes the last bit of L(2, 0) when row 0 does it, and of L(3, 1)
      // and L(3, 2) when the later rows do.
      {"order 4, reciprocal pivots", 4,
       {15, -14, 3, 1, -14, 27, 1, 5, 3, 1, 13, 3, 1, 5, 3, 16},
       {0x1.efbdeb14f4edap+1, -0x1.ceb141cf4affep+1, 0x1.8c97ef43f7247p-1, 0x1.08654a2d4f6dap-2,
        0, 0x1.ddca5c3fdf2e1p+1, 0x1.049cec7fee191p+0, 0x1.96ec09f9276aap+0,
        0, 0, 0x1.af7ce7cc9e496p+1, 0x1.66ff792d507e8p-2,
        0, 0, 0, 0x1.d2854fa14f4aep+1}},
  };
  for (const auto& example : examples) {
    SCOPED_TRACE(example.name);
    expect_same(factor(example.block, example.d), example.expected);
  }
}

TEST(Chol, LowerTriangleOfInputIsIgnored) {
  const std::vector<double> block = {4, 2, 2, 2, 5, 3, 2, 3, 6};
  std::vector<double> scrambled = block;
  // Elements 1, 2 and 5 are (1,0), (2,0) and (2,1), the whole strict lower triangle of a
  // column-major 3x3 block.
  scrambled[1] = nan;
  scrambled[2] = -1e300;
  scrambled[5] = 7;
  expect_same(factor(scrambled, 3), factor(block, 3));
}

TEST(Chol, BlocksAreIndependentAndCountsBelowOneTouchNothing) {
  // The middle block starts with NaN, which must not leak into its neighbours; its own result is
  // not checked.
  const std::vector<double> blocks = {4, 2, 2, 5, nan, 0, 0, 1, 1, 0, 0, 1};
  std::vector<double> out(blocks.size(), -1);
  chol(blocks.data(), out.data(), 2, 3);
  expect_same({out.begin(), out.begin() + 4}, {2, 1, 0, 2});
  expect_same({out.begin() + 8, out.end()}, {1, 0, 0, 1});

  std::vector<double> untouched(4, -1);
  chol(blocks.data(), untouched.data(), 2, 0);
  chol(blocks.data(), untouched.data(), 2, -3);
  chol(blocks.data(), untouched.data(), 0, 5);
  expect_same(untouched, {-1, -1, -1, -1});
}

// Random SPD blocks of several orders: L is lower triangular and L*L'
// rebuilds A to rounding.
class CholReconstruction : public ::testing::TestWithParam<int> {};

TEST_P(CholReconstruction, RebuildsTheBlock) {
  const int d = GetParam();
  std::mt19937 rng(d);
  std::normal_distribution<double> normal;
  std::vector<double> B(d * d), A(d * d, 0.0);
  for (double& b : B) b = normal(rng);
  for (int r = 0; r < d; ++r)
    for (int s = 0; s < d; ++s) {
      for (int k = 0; k < d; ++k) A[r + s * d] += B[r + k * d] * B[s + k * d];
      // Adding d to the diagonal of B*B' keeps every eigenvalue at about d or more, so no pivot
      // comes near zero.
      if (r == s) A[r + s * d] += d;
    }
  const auto L = factor(A, d);
  for (int r = 0; r < d; ++r)
    for (int s = 0; s < d; ++s) {
      if (r < s) {
        EXPECT_EQ(L[r + s * d], 0.0);
        continue;
      }
      double sum = 0;
      for (int k = 0; k < d; ++k) sum += L[r + k * d] * L[s + k * d];
      // The tolerance is relative for large elements and absolute for those near zero.
      EXPECT_NEAR(sum, A[r + s * d], 1e-12 * (1 + std::fabs(A[r + s * d]))) << r << "," << s;
    }
}

INSTANTIATE_TEST_SUITE_P(Orders, CholReconstruction, ::testing::Values(1, 2, 3, 5, 8, 13));

TEST(Matvect, ProductAtAnOffset) {
  const std::vector<double> A = {9, 9, 9, 9, 1, 2, 3, 4};
  const double z[] = {1, 1};
  double y[2];
  // The offset 4 skips the nines, leaving columns (1,2) and (3,4): 1 + 3 = 4 and 2 + 4 = 6.
  matvect(A.data(), z, y, 2, 2, 4);
  EXPECT_EQ(y[0], 4.0);
  EXPECT_EQ(y[1], 6.0);
}

TEST(Matvect, EmptyShapes) {
  const double A[] = {1};
  const double z[] = {1};
  double y[3] = {7, 7, 7};
  // Without columns each row is an empty sum, so zeros are written; without rows nothing is.
  matvect(A, z, y, 3, 0, 0);
  expect_same({y, y + 3}, {0, 0, 0});
  y[0] = 7;
  matvect(A, z, y, 0, 1, 0);
  EXPECT_EQ(y[0], 7.0);
}

}  // namespace
