/*
 * Checks the mixture draw against the same draw written out with the generator's plain calls.
 * Random mixtures, some with indefinite blocks or odd weights, go through both from one state, and
 * the samples, the component numbers and the generator's final state must agree to the bit.
 * Smaller tests pin single rules: the order in which the stream is used, counts below one,
 * dimension zero and the choice of a component. The generator object is shared, so each run that
 * draws sets its state first, and the normals need the tables that randnini builds.
 */
#include "sampler/draw.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "sampler/cholesky.h"
#include "sampler/generator.h"

namespace {

using namespace sampler;

// The generator the tests draw from, set to each test's state.
xorshift_generator generator;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// An output element that still holds this after a call was not written. Component numbers start at
// 1, so none of them can equal it.
constexpr double untouched = -12345.0;

// Components of one mixture lie together: component m of mixture k, both from 0, is entry m + M *
// k of mu (d values each), of sigma (d x d values each, by columns) and of p (one weight each).
struct Mixtures {
  int d, M, N, c, e;
  std::vector<double> mu, sigma, p;
};

// The generator's fields are kept beside the outputs so that a draw with the right samples but one
// step too many still fails the comparison.
struct Draw {
  std::vector<double> samples, components;
  std::uint32_t jsr;
  std::int32_t hz, iz;
};

// Runs `body` on fresh outputs with the generator at `state`, and records
// the generator as the body leaves it.
template <typename Body>
Draw draw_from(std::uint32_t state, const Mixtures& m, Body body) {
  randnini();
  generator.jsr = state;
  generator.hz = 0;
  generator.iz = 0;
  Draw out{std::vector<double>(m.d * m.N * m.c * m.e, untouched),
           std::vector<double>(m.N * m.c * m.e, untouched), 0, 0, 0};
  body(out);
  out.jsr = generator.jsr;
  out.hz = generator.hz;
  out.iz = generator.iz;
  return out;
}

// The draw written out step by step with the generator's own calls: one
// uniform, a walk over the weights, d normals, matvect, add the mean.
Draw plain_draw(const Mixtures& m, std::uint32_t state) {
  return draw_from(state, m, [&m](Draw& out) {
    std::vector<double> factor(m.d * m.d * m.M * m.c), z(m.d), y(m.d);
    chol(m.sigma.data(), factor.data(), m.d, m.M * m.c);
    for (int j = 0; j < m.e; ++j)
      for (int k = 0; k < m.c; ++k)
        for (int i = 0; i < m.N; ++i) {
          // Taken even when M is 1 and there is nothing to choose, so the normals of a sample
          // start at the same place in the stream for every M.
          const double u = uni(generator);
          int t = 1;
          if (m.M > 1) {
            // The comparison is strict, so a u equal to the running sum stays with the current
            // component, and a NaN sum ends the walk because comparing with it is false. The bound
            // t < M gives the last component whatever the weights leave over.
            double S = m.p[m.M * k];
            while (S < u && t < m.M) {
              S += m.p[m.M * k + t];
              ++t;
            }
          }
          out.components[i + m.N * (k + m.c * j)] = t;
          if (m.d < 1) continue;
          for (int r = 0; r < m.d; ++r) z[r] = randn(generator);
          // t counts from 1, so its block starts at d * d * (M * k + t - 1): with d = 2, M = 3, k
          // = 1 and t = 2 that is 4 * 4 = 16.
          matvect(factor.data(), z.data(), y.data(), m.d, m.d, m.d * m.d * (m.M * k + t - 1));
          for (int r = 0; r < m.d; ++r)
            out.samples[r + m.d * (i + m.N * (k + m.c * j))] = y[r] + m.mu[r + m.d * (t - 1 + m.M * k)];
        }
  });
}

Draw fast_draw(const Mixtures& m, std::uint32_t state) {
  return draw_from(state, m, [&m](Draw& out) {
    std::vector<double> factor(m.d * m.d * m.M * m.c), z(m.d), y(m.d), sums(m.M);
    draw_request r = draw_request::packed(m.mu.data(), m.sigma.data(), m.p.data(), m.d, m.M, m.N, m.c, m.e);
    r.samples = out.samples.data();
    r.components = out.components.data();
    r.factor = factor.data();
    r.z = z.data();
    r.y = y.data();
    r.running_sums = sums.data();
    mixdraw(r, generator);
  });
}

// Compares bits, not values: equal NaNs match, and 0.0 does not pass for -0.0.
void expect_bitwise_equal(const std::vector<double>& a, const std::vector<double>& b) {
  ASSERT_EQ(a.size(), b.size());
  // An empty vector's data() may be null, which memcmp must not be given.
  if (!a.empty()) {
    EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(double)));
  }
}

// Random mixtures with SPD covariances; a few blocks are made indefinite and
// a few weights negative or NaN so that unusual values flow through as well.
Mixtures random_mixtures(int d, int M, int N, int c, int e, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> normal;
  std::uniform_real_distribution<double> uniform;
  Mixtures m{d, M, N, c, e, {}, {}, {}};
  for (int b = 0; b < M * c; ++b) {
    for (int r = 0; r < d; ++r) m.mu.push_back(3 * normal(rng));
    std::vector<double> B(d * d), A(d * d, 0.0);
    for (double& x : B) x = normal(rng);
    for (int r = 0; r < d; ++r)
      for (int s = 0; s < d; ++s)
        for (int k = 0; k < d; ++k) A[r + s * d] += B[r + k * d] * B[s + k * d];
    if (b % 5 == 3 && d > 1) A[d + 1] = -1;  // not positive definite
    m.sigma.insert(m.sigma.end(), A.begin(), A.end());
    // Each weight is below 1 / M, so the sums stay below 1 and the last component also takes what
    // is left.
    m.p.push_back(uniform(rng) / M);
  }
  if (M > 2 && c > 1) m.p[M + 1] = -0.1;  // running sums that decrease
  if (M > 1 && c > 2) m.p[2 * M] = nan;
  return m;
}

TEST(Mixdraw, MatchesThePlainFormToTheBit) {
  for (int d : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12})
    for (int M : {1, 2, 3, 4, 7}) {
      SCOPED_TRACE(::testing::Message() << "d=" << d << " M=" << M);
      // Sample counts shrink as d grows, 3001 at d = 0 and 231 at d = 12, because a sample takes
      // at least 1 + d steps. Three mixtures are the fewest that let random_mixtures place its NaN
      // weight.
      const Mixtures m = random_mixtures(d, M, 3000 / (d + 1) + 1, 3, 2, d * 31 + M);
      for (std::uint32_t state : {1u, 0xdeadbeefu, 2463534242u}) {
        const Draw plain = plain_draw(m, state);
        const Draw fast = fast_draw(m, state);
        expect_bitwise_equal(fast.samples, plain.samples);
        expect_bitwise_equal(fast.components, plain.components);
        EXPECT_EQ(fast.jsr, plain.jsr);
        EXPECT_EQ(fast.hz, plain.hz);
        EXPECT_EQ(fast.iz, plain.iz);
      }
    }
}

TEST(Mixdraw, EachSampleTakesOneUniformThenDNormalsInLoopOrder) {
  // Identity covariance and zero means: the samples are the normals
  // themselves, read off the stream after skipping one uniform per sample.
  const int d = 2, N = 50, c = 2, e = 3;
  Mixtures m{d, 1, N, c, e, std::vector<double>(d * c, 0.0), {}, std::vector<double>(c, 1.0)};
  for (int k = 0; k < c; ++k) m.sigma.insert(m.sigma.end(), {1, 0, 0, 1});
  const Draw fast = fast_draw(m, 99);

  generator.jsr = 99;
  // One running index is enough because samples are stored in the order they are drawn: i fastest,
  // then k, then j.
  for (int sample = 0; sample < N * c * e; ++sample) {
    uni(generator);
    for (int r = 0; r < d; ++r) EXPECT_EQ(fast.samples[r + d * sample], randn(generator)) << sample;
    EXPECT_EQ(fast.components[sample], 1.0);
  }
  EXPECT_EQ(fast.jsr, generator.jsr);
}

TEST(Mixdraw, ScalarSampleIsRootVarianceTimesNormalPlusMean) {
  const Mixtures m{1, 1, 20, 1, 1, {5.0}, {4.0}, {1.0}};
  const Draw fast = fast_draw(m, 7);
  generator.jsr = 7;
  for (int i = 0; i < m.N; ++i) {
    uni(generator);
    EXPECT_EQ(fast.samples[i], (0.0 + 2.0 * randn(generator)) + 5.0);
  }
}

TEST(Mixdraw, CountsBelowOneDrawNothing) {
  randnini();
  const Mixtures base = random_mixtures(2, 3, 4, 2, 2, 5);
  struct Case {
    const char* name;
    int N, c, e, M;
  };
  for (const Case& k : {Case{"N=0", 0, 2, 2, 3}, Case{"N<0", -4, 2, 2, 3}, Case{"c=0", 4, 0, 2, 3},
                        Case{"c<0", 4, -2, 2, 3}, Case{"e=0", 4, 2, 0, 3}, Case{"e<0", 4, 2, -1, 3},
                        Case{"M=0", 4, 2, 2, 0}, Case{"M<0", 4, 2, 2, -3}}) {
    SCOPED_TRACE(k.name);
    std::vector<double> samples(64, untouched), components(64, untouched), factor(64, untouched);
    double z[2], y[2], sums[3];
    generator.jsr = 4242;
    draw_request r = draw_request::packed(base.mu.data(), base.sigma.data(), base.p.data(), 2, k.M, k.N, k.c, k.e);
    r.samples = samples.data();
    r.components = components.data();
    r.factor = factor.data();
    r.z = z;
    r.y = y;
    r.running_sums = sums;
    mixdraw(r, generator);
    EXPECT_EQ(generator.jsr, 4242u);
    for (double x : samples) EXPECT_EQ(x, untouched);
    for (double x : components) EXPECT_EQ(x, untouched);
    // Factorising depends on M and c alone, so N or e below 1 still fills the factors. The 2 x 2 x
    // 3 x 2 = 24 doubles end just before factor[24].
    const bool factorised = k.M > 0 && k.c > 0;
    EXPECT_EQ(factor[0] != untouched, factorised);  // the factorisation still runs
    EXPECT_EQ(factor[2 * 2 * 3 * 2], untouched);    // and stays inside its blocks
  }
}

TEST(Mixdraw, DimensionZeroStoresComponentsOnly) {
  Mixtures m{0, 3, 200, 1, 1, {}, {}, {0.2, 0.3, 0.5}};
  const Draw fast = fast_draw(m, 31337);
  std::uint32_t state = 31337;
  for (double component : fast.components) {
    // With no normals to draw, a sample takes exactly one step, so next_state alone can follow the
    // stream.
    state = next_state(state);
    const double u = uniform_from(state);
    EXPECT_EQ(component, u <= 0.2 ? 1.0 : u <= 0.5 ? 2.0 : 3.0);
  }
  EXPECT_EQ(fast.jsr, state);
}

TEST(ComponentChoice, WalksTheRunningSums) {
  struct Case {
    std::vector<double> weights;
    double u;
    int expected;
  };
  // The row {0.5, -0.3, 0.8} with u = 0.3 shows why order matters: the sums are 0.5, 0.2 and 1.0,
  // the walk stops at once with component 1, but one sum, 0.2, lies below u, so a count would give
  // 2.
  const Case cases[] = {
      {{0.2, 0.3, 0.5}, 0.1, 1},  {{0.2, 0.3, 0.5}, 0.2, 1},  {{0.2, 0.3, 0.5}, 0.45, 2},
      {{0.2, 0.3, 0.5}, 0.6, 3},  {{0.1, 0.1, 0.1}, 0.1, 1},  {{0.1, 0.1, 0.1}, 0.15, 2},
      {{0.1, 0.1, 0.1}, 0.2, 2},  {{0.1, 0.1, 0.1}, 0.2001, 3}, {{0.1, 0.1, 0.1}, 0.99, 3},
      {{0.5, 0.0}, 0.5, 1},       {{0.5, 0.0}, 0.51, 2},      {{0.5, 7.0}, 0.5, 1},
      {{0.5, 7.0}, 0.51, 2},      {{0.5, 0.0, 0.5}, 0.5, 1},  {{0.5, 0.0, 0.5}, 0.5000001, 3},
      {{0.0, 1.0}, 1e-7, 2},      {{nan, 0.5, 0.5}, 0.9, 1},  {{0.3, nan, 0.5}, 0.9, 2},
      {{-0.5, 1.0, 0.5}, 0.4, 2}, {{0.7}, 0.99, 1},       {{0.5, -0.3, 0.8}, 0.3, 1},
      {{nan, 0.5}, 0.9, 1},
  };
  for (const Case& k : cases) {
    const int M = static_cast<int>(k.weights.size());
    std::vector<double> sums(M);
    const bool nondecreasing = form_running_sums(k.weights.data(), M, sums.data());
    SCOPED_TRACE(::testing::Message() << "u=" << k.u << " first weight " << k.weights[0] << " M=" << M);
    EXPECT_EQ(choose_component(sums.data(), M, k.u), k.expected);
    // Counting may stand in for the walk only where the sums never decrease.
    if (nondecreasing) {
      EXPECT_EQ(choose_component_counting(sums.data(), M, k.u), k.expected);
    }
  }
  std::vector<double> sums(3);
  // A falling sum or a NaN at either place must be reported, since the caller picks the method of
  // choice by this answer.
  EXPECT_FALSE(form_running_sums(std::vector<double>{0.5, -0.3, 0.8}.data(), 3, sums.data()));
  EXPECT_FALSE(form_running_sums(std::vector<double>{nan, 0.5, 0.5}.data(), 3, sums.data()));
  EXPECT_FALSE(form_running_sums(std::vector<double>{0.3, nan, 0.5}.data(), 3, sums.data()));
}

}  // namespace
