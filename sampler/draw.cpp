#include "sampler/draw.h"

#include <cstddef>
#include <cstdint>

#include "sampler/cholesky.h"
#include "sampler/generator.h"

// Code-generation hints for GCC and Clang; MSVC (the other host compiler)
// builds the same operations without the first two.
#if defined(__GNUC__)
#define SAMPLER_LIKELY(condition) __builtin_expect(static_cast<bool>(condition), 1)
#define SAMPLER_UNROLL_IN_FULL _Pragma("GCC unroll 8")
#define SAMPLER_NOINLINE __attribute__((noinline))
#else
#define SAMPLER_LIKELY(condition) (condition)
#define SAMPLER_UNROLL_IN_FULL
#define SAMPLER_NOINLINE __declspec(noinline)
#endif

namespace sampler {
namespace {

// Calls body(i) for i = 0, ..., count - 1. With the dimension fixed at
// compile time (D > 0) the loop is unrolled in full, so one sample's normals
// and sums stay in registers and no loop branch with a changing trip count is
// left to mispredict; unrolling the run-time case would only slow it down.
template <int D, typename Body>
inline void for_each_index(std::ptrdiff_t count, Body&& body) {
  if constexpr (D > 0) {
    SAMPLER_UNROLL_IN_FULL
    for (std::ptrdiff_t i = 0; i < count; ++i) body(i);
  } else {
    for (std::ptrdiff_t i = 0; i < count; ++i) body(i);
  }
}

struct Grid {
  const double* mu;
  const double* p;
  const double* factor;
  std::ptrdiff_t d, M, N, c, e;
  double* samples;
  double* components;
  double* z;
  double* y;
  double* sums;
};

// The sample loop, with the dimension fixed at compile time for small D (the
// normals and the product then live in registers) or read at run time for
// D = 0. The generator state stays in a local and is written back, with hz
// and iz, only around the out-of-line slow path and at the end: the results
// and the final state are those of calling uni, randn and matvect in turn.
// Each instantiation stays a function of its own: merged into the dispatch
// below they shared one register allocation and the run-time case ran
// measurably slower.
template <int D, bool StoreComponents>
SAMPLER_NOINLINE void draw_grid(const Grid& g) {
  const std::ptrdiff_t d = D > 0 ? D : g.d;
  double z_local[D > 0 ? D : 1];
  double y_local[D > 0 ? D : 1];
  double* const z = D > 0 ? z_local : g.z;
  double* const y = D > 0 ? y_local : g.y;
  const int M = static_cast<int>(g.M);

  std::uint32_t state = jsr;
  std::uint32_t last_attempt = static_cast<std::uint32_t>(hz);
  double* out = g.samples;
  double* component_out = g.components;

  for (std::ptrdiff_t j = 0; j < g.e; ++j) {
    for (std::ptrdiff_t k = 0; k < g.c; ++k) {
      // A single component reads no weight, and p may then hold none.
      const bool nondecreasing = form_running_sums(M > 1 ? g.p + g.M * k : g.p, M, g.sums);
      const double* factors = g.factor + d * d * g.M * k;
      const double* means = g.mu + d * g.M * k;
      for (std::ptrdiff_t i = 0; i < g.N; ++i) {
        state = next_state(state);
        const double u = uniform_from(state);
        const int t = nondecreasing ? choose_component_counting(g.sums, M, u) : choose_component(g.sums, M, u);
        if constexpr (StoreComponents) *component_out++ = t;

        for_each_index<D>(d, [&](std::ptrdiff_t r) {
          state = next_state(state);
          const std::uint32_t box = state & 127;
          if (SAMPLER_LIKELY(magnitude(state) < kn[box])) {
            z[r] = static_cast<std::int32_t>(state) * wn[box];
            last_attempt = state;
          } else {
            jsr = state;
            hz = static_cast<std::int32_t>(state);
            iz = static_cast<std::int32_t>(box);
            z[r] = nfix();
            state = jsr;
            last_attempt = static_cast<std::uint32_t>(hz);
          }
        });

        // L*z over the lower triangle only: the factor's upper triangle holds
        // exact zeros, whose products cannot change a sum that starts at +0.0.
        const double* L = factors + d * d * (t - 1);
        for_each_index<D>(d, [&](std::ptrdiff_t r) {
          double sum = 0.0;
          for_each_index<D>(r + 1, [&](std::ptrdiff_t s) { sum += L[r + d * s] * z[s]; });
          y[r] = sum;
        });
        const double* mean = means + d * (t - 1);
        for_each_index<D>(d, [&](std::ptrdiff_t r) { out[r] = y[r] + mean[r]; });
        out += d;
      }
    }
  }

  jsr = state;
  hz = static_cast<std::int32_t>(last_attempt);
  iz = static_cast<std::int32_t>(last_attempt & 127);
}

template <bool StoreComponents>
void draw_with_dimension(const Grid& g) {
  switch (g.d) {
    case 1: return draw_grid<1, StoreComponents>(g);
    case 2: return draw_grid<2, StoreComponents>(g);
    case 3: return draw_grid<3, StoreComponents>(g);
    case 4: return draw_grid<4, StoreComponents>(g);
    case 5: return draw_grid<5, StoreComponents>(g);
    case 6: return draw_grid<6, StoreComponents>(g);
    case 7: return draw_grid<7, StoreComponents>(g);
    case 8: return draw_grid<8, StoreComponents>(g);
    default: return draw_grid<0, StoreComponents>(g);
  }
}

}  // namespace

void mixdraw(const double* mu, const double* sigma, const double* p, int d, int M, int N, int c, int e,
             double* samples, double* components, double* factor, double* z, double* y,
             double* running_sums) {
  chol(sigma, factor, d, M > 0 && c > 0 ? M * c : 0);
  if (e <= 0 || c <= 0 || N <= 0 || M <= 0) return;

  const Grid grid{mu, p, factor, d, M, N, c, e, samples, components, z, y, running_sums};
  if (components)
    draw_with_dimension<true>(grid);
  else
    draw_with_dimension<false>(grid);
}

}  // namespace sampler
