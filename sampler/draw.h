// Draws samples from a grid of independent Gaussian mixtures.
//
// Layout (all column-major, flat indices):
//   mu         d x M x c        row r of component m of mixture k: r + d*(m + M*k)
//   sigma      d x d x M x c    block of component m of mixture k at d*d*(m + M*k)
//              or d x M x c     the diagonals of diagonal blocks (variances)
//   p          M x c            weight of component m of mixture k: m + M*k
//   samples    d x N x c x e    sample i of mixture k, repetition j: d*(i + N*(k + c*j))
//   components N x c x e        1-based component numbers, as doubles
// Each of mu, sigma and p may lie at its own stride between mixtures (see
// component_values). Scratch: factor (factor_doubles), and for the xorshift
// draw z and y (d each) and running_sums (M).
#ifndef SAMPLER_DRAW_H
#define SAMPLER_DRAW_H

#include <cstddef>
#include <cstdint>
#include <new>

#include "sampler/generator.h"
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

// How sigma gives the covariance blocks.
enum class covariance_form {
  blocks,     // d x d blocks, of which only the upper triangles are read
  variances,  // d values a block: its diagonal, every other element zero
  identity,   // no values: every block is the identity
};

// One of mu, sigma and p: the values of component m of mixture k begin at
// data + m * (values per component) + k * mixture_stride. A stride of 0 gives
// every mixture the same set.
struct component_values {
  const double* data = nullptr;
  std::ptrdiff_t mixture_stride = 0;
};

// One draw: the counts, the mixtures, the outputs and the scratch.
struct draw_request {
  int d = 0, M = 0, N = 0, c = 0, e = 0;
  component_values mu;  // d values a component
  covariance_form sigma_form = covariance_form::blocks;
  component_values sigma;  // d*d values a component (blocks), d (variances), none (identity)
  component_values p;      // one weight a component
  double* samples = nullptr;
  double* components = nullptr;  // null: the numbers are not stored; the stream advances alike
  // factor_doubles(*this) values, written by the draw: d x d factors (blocks)
  // or the d square roots of each block's variances, d x M x c (or d x M when
  // every mixture shares one set), followed by full factors when variances
  // must be drawn as full blocks (see mixdraw). The warnings read them after
  // the draw.
  double* factor = nullptr;
  // The xorshift draw's scratch: d, d and M values.
  double* z = nullptr;
  double* y = nullptr;
  double* running_sums = nullptr;

  // A request whose mu, sigma (blocks) and p lie in the draw's own layout,
  // every mixture's values after the previous one's.
  static draw_request packed(const double* mu, const double* sigma, const double* p, int d, int M, int N, int c,
                             int e);
};

// Values the draw writes to `factor`; reads the variances.
std::int64_t factor_doubles(const draw_request& request);

// Factorises every block, then for j, k, i in that order draws one uniform to
// choose a component and d normals, and stores L*z + mu and the component
// number. Counts below 1 draw nothing; nothing outside the arrays is touched.
//
// Variances cost d roots a block and d multiply-adds a sample, and give the
// bits of the same blocks given in full, zeros and all: a block whose
// variances before the last are all positive has the factor diag(sqrt(v))
// with exact +0.0 off the diagonal, so each full sum is +0.0 + sqrt(v_r)*z_r.
// Any other block (a zero, negative or NaN variance before the last) has
// NaN columns whose payloads depend on the compiled order of operands: a
// call with such a block is factorised and drawn as its full blocks are,
// at their cost (d*d more values a block, d*(d+1)/2 multiply-adds a sample).
// The words come from `generator`, which is left where the draw ends.
void mixdraw(const draw_request& request, xorshift_generator& generator);

// The same draw from substream `substream` of the Philox4x32-10 stream under
// `key`: sample q of the grid (counted j, k, i) reads main-stream words
// first_word + (1 + d) * q onward, one for the component and one per normal,
// and the slow path reads side streams fixed by the failed attempt's
// position. Its bits therefore depend on its position alone, whatever the
// split into calls or threads. Large draws run on up to `threads` threads,
// each owning a contiguous range of samples. The next call continues at
// first_word + (1 + d) * N * c * e. The request's z, y and running_sums are
// not used.
// A scratch allocation that fails on any thread ends the draw with
// scratch_exhausted, thrown on the calling thread once every other thread
// has ended; the outputs are then partly written.
void mixdraw_philox(const draw_request& request, philox_key key, std::uint32_t substream, std::uint64_t first_word,
                    int threads);

struct scratch_exhausted : std::bad_alloc {
  const char* what() const noexcept override { return "a thread of the draw could not allocate its scratch memory"; }
};

}  // namespace sampler

#endif
