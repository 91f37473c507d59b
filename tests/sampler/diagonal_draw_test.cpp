// Covariances given as variances (the diagonals of diagonal blocks) draw,
// bit for bit, what the same covariances spelt out as full blocks draw, with
// both generators, for the unrolled dimensions and the general one, and for
// every kind of variance: zeros of either sign, negative, NaN with its own
// payload, infinite, subnormal and huge, at the start, in the middle and at
// the end of a block (a variance before the last that is not positive
// sends the whole call down the full blocks' path).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "sampler/draw.h"
#include "sampler/generator.h"

namespace {

using namespace sampler;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double huge = std::numeric_limits<double>::max();
constexpr double subnormal = std::numeric_limits<double>::denorm_min();

double nan_with_bits(std::uint64_t bits) {
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}
// A caller's NaNs: the usual quiet NaN, and one with a payload and the sign
// set, unlike the NaN the arithmetic makes.
const double quiet_nan = std::numeric_limits<double>::quiet_NaN();
const double payload_nan = nan_with_bits(0xfff8'0000'0000'1234u);

// Variance r of block b (of d a block).
using VarianceSet = std::function<double(int r, int b, int d)>;

double ordinary(int r, int b) { return 0.25 + 0.75 * ((r + 2 * b) % 7); }

// `value` at row `at` (from the end when negative) of every block but the
// first, ordinary variances elsewhere.
VarianceSet one_of(double value, int at) {
  return [value, at](int r, int b, int d) {
    const int row = at >= 0 ? std::min(at, d - 1) : d + at;
    return b > 0 && r == std::max(row, 0) ? value : ordinary(r, b);
  };
}

double every_kind(int r, int, int) {
  const double kinds[] = {1.5, subnormal, huge, inf, -0.0, 0.0, -3.0, quiet_nan, payload_nan};
  return kinds[r % 9];
}

struct NamedSet {
  const char* name;
  VarianceSet variances;
  bool nonfinite_means = false;  // NaN and infinities among the means too
};

const NamedSet variance_sets[] = {
    {"ordinary", [](int r, int b, int) { return ordinary(r, b); }},
    {"zero first", one_of(0.0, 0)},
    {"zero in the middle", one_of(0.0, 1)},
    {"zero last", one_of(0.0, -1)},
    {"negative zero first", one_of(-0.0, 0)},
    {"negative zero last", one_of(-0.0, -1)},
    {"negative first", one_of(-2.0, 0)},
    {"negative in the middle", one_of(-2.0, 1)},
    {"negative last", one_of(-2.0, -1)},
    {"NaN first", one_of(quiet_nan, 0)},
    {"NaN with a payload in the middle", one_of(payload_nan, 1)},
    {"NaN last", one_of(quiet_nan, -1)},
    {"NaN with a payload last", one_of(payload_nan, -1)},
    {"Inf first", one_of(inf, 0)},
    {"Inf last", one_of(inf, -1)},
    {"tiny", [](int r, int b, int) { return r % 2 ? subnormal : 1e-300 * (1 + b); }},
    {"huge", [](int r, int b, int) { return r % 2 ? huge : 1e300 * (1 + b); }},
    {"every kind in one block", every_kind},
    {"ordinary, means with NaN and Inf", [](int r, int b, int) { return ordinary(r, b); }, true},
    {"NaN with a payload last, means with NaN and Inf", one_of(payload_nan, -1), true},
    {"zero last, means with NaN and Inf", one_of(0.0, -1), true},
    {"every kind in one block, means with NaN and Inf", every_kind, true},
};

// Means with -0.0 (which a sum's sign of zero would change), and NaN and
// infinities where the set says.
double mean(int r, int b, bool nonfinite) {
  if (nonfinite && r == 0) return b % 3 == 0 ? payload_nan : b % 3 == 1 ? -inf : quiet_nan;
  return r % 2 ? -0.0 : 0.5 * r - b;
}

// How the variances lie in the caller's array: every mixture's own after
// the previous one's, one set shared by every mixture, or with a gap of one
// component's variances after each mixture's.
enum class Placing { packed, shared, gapped };

struct Grid {
  int d, M, N, c, e;
  Placing placing;
};

struct Arrays {
  std::vector<double> mu, variances, blocks, p;
  std::ptrdiff_t variance_stride;
};

Arrays arrays(const Grid& g, const VarianceSet& set, bool nonfinite_means) {
  Arrays a;
  const int mixtures_given = g.placing == Placing::shared ? 1 : g.c;
  const int per_mixture = g.placing == Placing::gapped ? g.M + 1 : g.M;
  a.variance_stride = g.placing == Placing::shared ? 0 : std::ptrdiff_t{g.d} * per_mixture;
  for (int b = 0; b < per_mixture * mixtures_given; ++b)
    for (int r = 0; r < g.d; ++r) a.variances.push_back(set(r, b, g.d));
  a.blocks.assign(std::size_t(g.d) * g.d * g.M * g.c, 0.0);
  for (int k = 0; k < g.c; ++k)
    for (int m = 0; m < g.M; ++m)
      for (int r = 0; r < g.d; ++r) {
        const double v = a.variances[a.variance_stride * k + g.d * m + r];
        a.blocks[std::size_t(g.d) * g.d * (m + g.M * k) + r * (g.d + 1)] = v;
      }
  for (int b = 0; b < g.M * g.c; ++b)
    for (int r = 0; r < g.d; ++r) a.mu.push_back(mean(r, b, nonfinite_means));
  for (int b = 0; b < g.M * g.c; ++b) a.p.push_back((1.0 + b % g.M) / (g.M * (g.M + 1) / 2.0));
  return a;
}

struct Result {
  std::vector<double> samples, components;
  std::uint32_t end_state;
};

enum class Generator { xorshift, philox, philox_threads };

Result draw(const Grid& g, Generator generator, draw_request request) {
  Result out{std::vector<double>(std::size_t(g.d) * g.N * g.c * g.e), std::vector<double>(std::size_t(g.N) * g.c * g.e),
             0};
  std::vector<double> factor(static_cast<std::size_t>(factor_doubles(request)) + 1), z(g.d), y(g.d), sums(g.M);
  request.samples = out.samples.data();
  request.components = out.components.data();
  request.factor = factor.data();
  request.z = z.data();
  request.y = y.data();
  request.running_sums = sums.data();
  if (generator == Generator::xorshift) {
    xorshift_generator words;
    words.jsr = 2463534242u;
    mixdraw(request, words);
    out.end_state = words.jsr;
  } else {
    mixdraw_philox(request, {2024u, 7u}, 0, 11, generator == Generator::philox ? 1 : 3);
  }
  return out;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// The first coordinate whose bits differ, for the failure message.
std::size_t first_difference(const std::vector<double>& a, const std::vector<double>& b) {
  for (std::size_t k = 0; k < a.size(); ++k)
    if (std::memcmp(&a[k], &b[k], sizeof(double)) != 0) return k;
  return a.size();
}

TEST(DiagonalDraw, VariancesDrawTheBitsOfTheirFullBlocks) {
  randnini();
  std::vector<Grid> grids;
  for (int d : {1, 2, 3, 8, 9, 40})
    for (int M : {1, 3}) {
      grids.push_back({d, M, 40, 1, 1, Placing::packed});
      // Enough samples at d = 40 for the Philox draw to split over threads.
      grids.push_back({d, M, d == 40 && M == 3 ? 420 : 40, 4, 2, Placing::packed});
      grids.push_back({d, M, 40, 3, 1, Placing::shared});
      grids.push_back({d, M, 40, 2, 3, Placing::gapped});
    }
  for (const Grid& g : grids)
    for (const NamedSet& set : variance_sets) {
      SCOPED_TRACE(::testing::Message() << set.name << ", d=" << g.d << " M=" << g.M << " c=" << g.c
                                        << " e=" << g.e << " placing " << static_cast<int>(g.placing));
      const Arrays a = arrays(g, set.variances, set.nonfinite_means);
      draw_request full = draw_request::packed(a.mu.data(), a.blocks.data(), a.p.data(), g.d, g.M, g.N, g.c, g.e);
      draw_request diagonal = full;
      diagonal.sigma_form = covariance_form::variances;
      diagonal.sigma = {a.variances.data(), a.variance_stride};
      const bool threaded = std::int64_t{g.N} * g.c * g.e * (1 + g.d) >= 2 << 16;  // two parts at least
      for (Generator generator : {Generator::xorshift, Generator::philox, Generator::philox_threads}) {
        if (generator == Generator::philox_threads && !threaded) continue;
        SCOPED_TRACE(static_cast<int>(generator));
        const Result expected = draw(g, generator, full), actual = draw(g, generator, diagonal);
        EXPECT_TRUE(same_bits(actual.samples, expected.samples))
            << "first differing coordinate " << first_difference(actual.samples, expected.samples);
        EXPECT_TRUE(same_bits(actual.components, expected.components));
        EXPECT_EQ(actual.end_state, expected.end_state);
      }
    }
}

// No covariances at all: identity blocks, and unit variances draw the same.
TEST(DiagonalDraw, IdentityDrawsTheBitsOfUnitVariancesAndIdentityBlocks) {
  randnini();
  for (int d : {1, 4, 9}) {
    SCOPED_TRACE(d);
    const Grid g{d, 2, 100, 3, 2, Placing::packed};
    const Arrays a = arrays(g, [](int, int, int) { return 1.0; }, false);
    draw_request full = draw_request::packed(a.mu.data(), a.blocks.data(), a.p.data(), g.d, g.M, g.N, g.c, g.e);
    draw_request identity = full;
    identity.sigma_form = covariance_form::identity;
    identity.sigma = {};
    for (Generator generator : {Generator::xorshift, Generator::philox}) {
      const Result expected = draw(g, generator, full), actual = draw(g, generator, identity);
      EXPECT_TRUE(same_bits(actual.samples, expected.samples));
      EXPECT_TRUE(same_bits(actual.components, expected.components));
    }
  }
}

// The factor scratch holds d square roots a block, once for a shared set,
// and full factors besides only when a variance before a block's last is
// not positive; nothing when nothing is factorised.
TEST(DiagonalDraw, FactorHoldsOneRootPerVarianceUnlessDrawnInFull) {
  std::vector<double> variances(5 * 3 * 4, 2.0);
  draw_request r;
  r.d = 5;
  r.M = 3;
  r.c = 4;
  r.sigma_form = covariance_form::variances;
  r.sigma = {variances.data(), 15};
  EXPECT_EQ(factor_doubles(r), 5 * 3 * 4);
  variances[4] = -1.0;  // the last of its block
  EXPECT_EQ(factor_doubles(r), 5 * 3 * 4);
  variances[3] = 0.0;
  EXPECT_EQ(factor_doubles(r), 5 * 3 * 4 + 5 * 5 * 3 * 4);
  r.sigma.mixture_stride = 0;
  EXPECT_EQ(factor_doubles(r), 5 * 3 + 5 * 5 * 3);
  r.sigma_form = covariance_form::identity;
  EXPECT_EQ(factor_doubles(r), 5 * 3);
  r.sigma_form = covariance_form::blocks;
  EXPECT_EQ(factor_doubles(r), 5 * 5 * 3 * 4);
  r.c = 0;
  EXPECT_EQ(factor_doubles(r), 0);

  const std::vector<double> roots_of = {4, 0.25, 9, -1, 0, 2};
  std::vector<double> mu(2, 0.0), p(3, 1.0);
  draw_request roots;
  roots.d = 2;
  roots.M = 3;
  roots.c = 1;
  roots.mu = {mu.data(), 0};
  roots.p = {p.data(), 3};
  roots.sigma_form = covariance_form::variances;
  roots.sigma = {roots_of.data(), 6};
  // The 0 before the last of block 3: full factors follow the roots.
  std::vector<double> factor(static_cast<std::size_t>(factor_doubles(roots)));
  ASSERT_EQ(factor.size(), 6u + 2 * 2 * 3);
  roots.factor = factor.data();
  xorshift_generator unused_words;
  mixdraw(roots, unused_words);  // N = e = 0: factorises only
  EXPECT_EQ(factor[0], 2.0);
  EXPECT_EQ(factor[1], 0.5);
  EXPECT_EQ(factor[2], 3.0);
  EXPECT_TRUE(std::isnan(factor[3]));
  EXPECT_EQ(factor[4], 0.0);
  EXPECT_EQ(factor[5], std::sqrt(2.0));
}

}  // namespace
