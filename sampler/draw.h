// Draws samples from a grid of independent Gaussian mixtures.
//
// Layout (all column-major, flat indices):
//   mu         d x M x c        row r of component m of mixture k: r + d*(m + M*k)
//   sigma      d x d x M x c    block of component m of mixture k at d*d*(m + M*k)
//   p          M x c            weight of component m of mixture k: m + M*k
//   samples    d x N x c x e    sample i of mixture k, repetition j: d*(i + N*(k + c*j))
//   components N x c x e        1-based component numbers, as doubles
// Scratch: factor (d*d*M*c), z and y (d each), running_sums (M).
#ifndef SAMPLER_DRAW_H
#define SAMPLER_DRAW_H

#include <cstdint>
#include <new>

#include "sampler/philox.h"

namespace sampler {

// Running sums w0, w0+w1, ... of the first M-1 weights, added left to right.
// Returns whether they never decrease (and hold no NaN): the sums below any u
// are then a prefix, and the choice can be made by counting them.
inline bool form_running_sums(const double* weights, int M, double* sums) {
  if (M < 2) return true;
  double sum = weights[0];
  sums[0] = sum;
  bool nondecreasing = true;
  for (int m = 1; m < M - 1; ++m) {
    sum += weights[m];
    nondecreasing &= sum >= sums[m - 1];
    sums[m] = sum;
  }
  return nondecreasing;
}

// The smallest t in 1..M-1 whose running sum is not below u, else M. A NaN
// sum is "not below", so it stops the walk; the last weight never decides.
inline int choose_component(const double* sums, int M, double u) {
  int t = 1;
  while (t < M && sums[t - 1] < u) ++t;
  return t;
}

// The same choice for non-decreasing sums, without a data-dependent branch:
// a random component would otherwise cost a mispredicted jump per sample.
inline int choose_component_counting(const double* sums, int M, double u) {
  int t = 1;
  for (int m = 0; m < M - 1; ++m) t += sums[m] < u;
  return t;
}

// Factorises every block, then for j, k, i in that order draws one uniform to
// choose a component and d normals, and stores L*z + mu and the component
// number. Counts below 1 draw nothing; nothing outside the arrays is touched.
// A null `components` draws the same stream and samples without storing the
// numbers, for callers that do not want them.
void mixdraw(const double* mu, const double* sigma, const double* p, int d, int M, int N, int c, int e,
             double* samples, double* components, double* factor, double* z, double* y,
             double* running_sums);

// The same draw from substream `substream` of the Philox4x32-10 stream under
// `key`: sample q of the grid (counted j, k, i) reads main-stream words
// first_word + (1 + d) * q onward, one for the component and one per normal,
// and the slow path reads side streams fixed by the failed attempt's
// position. Its bits therefore depend on its position alone, whatever the
// split into calls or threads. Large draws run on up to `threads` threads,
// each owning a contiguous range of samples. The next call continues at
// first_word + (1 + d) * N * c * e.
// A scratch allocation that fails on any thread ends the draw with
// scratch_exhausted, thrown on the calling thread once every other thread
// has ended; the outputs are then partly written.
void mixdraw_philox(const double* mu, const double* sigma, const double* p, int d, int M, int N, int c, int e,
                    double* samples, double* components, double* factor, philox_key key, std::uint32_t substream,
                    std::uint64_t first_word, int threads);

struct scratch_exhausted : std::bad_alloc {
  const char* what() const noexcept override { return "a thread of the draw could not allocate its scratch memory"; }
};

}  // namespace sampler

#endif
