// The normals of both generators against the normal law: moments, the mass
// beyond several points and a Kolmogorov-Smirnov test. A wrong slow path
// (tail, wedges) or a word source that feeds the Ziggurat wrongly shows here.
// Bounds are about six standard errors wide; the streams are fixed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "sampler/draw.h"
#include "sampler/generator.h"

namespace {

using namespace sampler;

// The generator the tests draw from, set to each test's state.
xorshift_generator generator;

constexpr int count = 4000000;

// One-dimensional draws of a standard normal component: the normals
// themselves.
std::vector<double> xorshift_normals() {
  std::vector<double> x(count);
  generator.jsr = 2463534242u;
  for (double& value : x) value = randn(generator);
  return x;
}

std::vector<double> philox_normals() {
  std::vector<double> x(count), factor(1);
  const double mu = 0.0, sigma = 1.0, p = 1.0;
  draw_request request = draw_request::packed(&mu, &sigma, &p, 1, 1, count, 1, 1);
  request.samples = x.data();
  request.factor = factor.data();
  mixdraw_philox(request, {2463534242u, 0u}, 0, 0, 2);
  return x;
}

struct Source {
  const char* name;
  std::vector<double> (*normals)();
};

class NormalLaw : public ::testing::TestWithParam<Source> {
 protected:
  void SetUp() override { randnini(); }
};

TEST_P(NormalLaw, MomentsTailsAndKolmogorovSmirnov) {
  std::vector<double> x = GetParam().normals();
  const double n = static_cast<double>(x.size());
  double sum = 0, sum2 = 0, sum3 = 0, sum4 = 0;
  long beyond1 = 0, beyond2 = 0, beyond_edge = 0, beyond4 = 0;
  for (double value : x) {
    const double x2 = value * value;
    sum += value;
    sum2 += x2;
    sum3 += x2 * value;
    sum4 += x2 * x2;
    const double a = std::fabs(value);
    beyond1 += a > 1.0;
    beyond2 += a > 2.0;
    beyond_edge += a > 3.442619855899;
    beyond4 += a > 4.0;
  }
  EXPECT_NEAR(sum / n, 0.0, 6 * std::sqrt(1.0 / n));
  EXPECT_NEAR(sum2 / n, 1.0, 6 * std::sqrt(2.0 / n));
  EXPECT_NEAR(sum3 / n, 0.0, 6 * std::sqrt(15.0 / n));
  EXPECT_NEAR(sum4 / n, 3.0, 6 * std::sqrt(96.0 / n));

  auto expect_mass = [n](long found, double probability, const char* what) {
    const double expected = n * probability;
    EXPECT_NEAR(found, expected, 6 * std::sqrt(expected) + 1) << what;
  };
  expect_mass(beyond1, std::erfc(1.0 / std::sqrt(2.0)), "|x| > 1");
  expect_mass(beyond2, std::erfc(2.0 / std::sqrt(2.0)), "|x| > 2");
  expect_mass(beyond_edge, std::erfc(3.442619855899 / std::sqrt(2.0)), "|x| > r (tail)");
  expect_mass(beyond4, std::erfc(4.0 / std::sqrt(2.0)), "|x| > 4");

  // sqrt(n) D exceeds 2.5 with probability below 1e-5 under the law; the
  // Ziggurat's 32-bit resolution shifts D by far less than 1 / sqrt(n).
  std::sort(x.begin(), x.end());
  double d = 0.0;
  for (std::size_t k = 0; k < x.size(); ++k) {
    const double law = 0.5 * std::erfc(-x[k] / std::sqrt(2.0));
    d = std::max({d, std::fabs(law - k / n), std::fabs((k + 1) / n - law)});
  }
  EXPECT_LT(std::sqrt(n) * d, 2.5);
}

INSTANTIATE_TEST_SUITE_P(BothGenerators, NormalLaw,
                         ::testing::Values(Source{"xorshift", xorshift_normals}, Source{"philox", philox_normals}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
