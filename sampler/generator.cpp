#include "sampler/generator.h"

#include <cmath>
#include <ctime>

namespace sampler {

std::uint32_t kn[128];
double wn[128];
double fn[128];

namespace {
// Right edge of the base strip, and the common area of the 128 boxes.
constexpr double edge = 3.442619855899;
constexpr double box_area = 9.91256303526217e-3;
constexpr double two_pow_31 = 2147483648.0;

// Every value converted here lies in [0, 2^31).
std::uint32_t truncate(double value) { return static_cast<std::uint32_t>(static_cast<std::int32_t>(value)); }
}  // namespace

void randnini() {
  const double f = std::exp(-0.5 * edge * edge);
  const double q = box_area / f;  // width of the base strip, tail included
  kn[0] = truncate(edge / q * two_pow_31);
  kn[1] = 0;  // box 1 always goes through the wedge test
  wn[0] = q / two_pow_31;
  wn[127] = edge / two_pow_31;
  fn[0] = 1.0;
  fn[127] = f;
  double a = edge;
  for (int i = 126; i >= 1; --i) {
    const double b = std::sqrt(-2.0 * std::log(box_area / a + std::exp(-0.5 * a * a)));
    kn[i + 1] = truncate(b / a * two_pow_31);
    fn[i] = std::exp(-0.5 * b * b);
    wn[i] = b / two_pow_31;
    a = b;
  }
}

void build_tables_once() {
  static const bool built = (randnini(), true);
  (void)built;
}

void randini(xorshift_generator& g) { g.jsr ^= static_cast<std::uint32_t>(std::time(nullptr)); }

double nfix(xorshift_generator& g) {
  struct counted_xorshift {
    xorshift_generator& g;
    std::uint32_t next() {
      ++g.slow_path_steps;
      return jsr_step(g);
    }
  } words{g};
  return ziggurat_slow_path(g.hz, g.iz, words);
}

}  // namespace sampler
