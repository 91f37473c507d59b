// mixdraw(N, mu, sigma, p, e1, e2, ...): the host entry of the mixture sampler
// ('seed' or 'state' as the first input controls the stream instead).
// It checks every input before the first allocation, brings the inputs to the
// layout the draw reads, creates the outputs, reseeds the generator, hands
// plain arrays to the draw and warns about inputs that are almost certainly
// mistakes.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "host/huge_pages.h"
#include "host/mex_support.h"
#include "mex.h"
#include "sampler/diagnostics.h"
#include "sampler/draw.h"
#include "sampler/generator.h"
#include "sampler/period.h"
#include "sampler/stream_control.h"

namespace {

enum { IN_N = 0, IN_MU, IN_SIGMA, IN_P, IN_FIRST_EXTRA_SIZE };
enum { OUT_SAMPLES = 0, OUT_COMPONENTS };

struct failure {
  const char* identifier;
  const char* message;
};
constexpr failure mu_shape{"mixdraw:muShape", "mu must be (d x 1 x M x n1 x ... x nl)"};
constexpr failure sigma_shape{"mixdraw:sigmaShape", "sigma must be (d x d x M x n1 x ... x nl)"};
constexpr failure p_shape{"mixdraw:pShape", "p must be (1 x 1 x M x n1 x ... x nl)"};
constexpr failure mu_class{"mixdraw:muClass", "mu must be a real, full double array"};
constexpr failure sigma_class{"mixdraw:sigmaClass", "sigma must be a real, full double array"};
constexpr failure p_class{"mixdraw:pClass", "p must be a real, full double array"};
constexpr failure count_class{"mixdraw:countClass", "N must be a real numeric scalar"};
constexpr failure extra_size_class{"mixdraw:extraSizeClass", "Extra sizes must be real numeric scalars"};
constexpr failure too_large{"mixdraw:tooLarge",
                            "Requested sizes are too large: every array must hold fewer than 2^31 elements"};

[[noreturn]] void fail(const failure& f) { host::raise_error(f.identifier, f.message); }

// Every array holds fewer than 2^31 elements, and its byte count must fit in
// size_t: a 32-bit build holds fewer than 2^29 doubles. A test build narrows
// size_t's range to stand for a 32-bit build.
#ifdef MIXDRAW_SIZE_MAX
constexpr std::uint64_t size_max = MIXDRAW_SIZE_MAX;
#else
constexpr std::uint64_t size_max = std::numeric_limits<std::size_t>::max();
#endif
constexpr std::int64_t max_elements =
    static_cast<std::int64_t>(std::min<std::uint64_t>(std::numeric_limits<std::int32_t>::max(), size_max / sizeof(double)));

// Dimension `index` of an array, 1 beyond its last dimension.
std::int64_t dimension(const mxArray* array, mwSize index) {
  return index < mxGetNumberOfDimensions(array) ? static_cast<std::int64_t>(mxGetDimensions(array)[index]) : 1;
}

std::int64_t element_count(const mxArray* array) { return static_cast<std::int64_t>(mxGetNumberOfElements(array)); }

// Products of counts saturate just past the largest element count, so a size
// that is too large is caught without overflow; a zero factor gives 0.
constexpr std::int64_t saturated = max_elements + 1;
std::int64_t capped_multiply(std::int64_t a, std::int64_t b) {
  if (a == 0 || b == 0) return 0;
  a = std::min(a, saturated);
  b = std::min(b, saturated);
  return a > saturated / b ? saturated : a * b;
}

// A sample count or extra size, truncated toward zero: NaN and negative
// values count as 0; +Inf and values from 2^31 on are too large (saturated).
std::int64_t size_value(const mxArray* array) {
  const double value = mxGetScalar(array);
  if (!(value >= 1.0)) return 0;
  if (value >= 2147483648.0) return saturated;
  return static_cast<std::int64_t>(value);
}

// One call's counts and input forms, every one checked.
struct Request {
  std::int64_t N = 1, d = 1, M = 1, c = 1, e = 1;
  std::int64_t mu_components = 1;  // mu's third dimension
  mwSize mu_ndims = 2;
  int extra_sizes = 0;
  bool has_mu = false, has_sigma = false, weights_given = false;
  bool sigma_variances = false;   // d x 1 x ...: the diagonals of diagonal blocks
  std::int64_t sigma_blocks = 1;  // blocks per mixture as sigma holds them
  bool sigma_shared = false;      // one set of blocks for every mixture of the grid
  bool p_shared = false;          // one set of weights for every mixture of the grid
};

bool is_vector(const mxArray* array) {
  return mxGetNumberOfDimensions(array) == 2 && (dimension(array, 0) == 1 || dimension(array, 1) == 1);
}

// Makes every test of the call, before anything is allocated or the generator
// touched; raises the first failure.
Request check_request(int nrhs, const mxArray* prhs[]) {
  Request r;
  r.has_mu = nrhs > IN_MU;
  r.has_sigma = nrhs > IN_SIGMA;
  r.extra_sizes = nrhs > IN_FIRST_EXTRA_SIZE ? nrhs - IN_FIRST_EXTRA_SIZE : 0;

  if (nrhs > IN_N) {
    if (!host::is_real_numeric_scalar(prhs[IN_N])) fail(count_class);
    r.N = size_value(prhs[IN_N]);
  }

  if (r.has_mu) {
    const mxArray* mu = prhs[IN_MU];
    if (!host::is_real_full_double(mu)) fail(mu_class);
    r.mu_ndims = mxGetNumberOfDimensions(mu);
    if (dimension(mu, 1) != 1) fail(mu_shape);
    r.d = dimension(mu, 0);
    r.mu_components = dimension(mu, 2);
    if (r.mu_components == 0) fail(mu_shape);
    for (mwSize k = 3; k < r.mu_ndims; ++k) r.c = capped_multiply(r.c, mxGetDimensions(mu)[k]);
  }
  const bool grid = r.mu_ndims > 3;

  std::int64_t sigma_components = 1;
  if (r.has_sigma) {
    const mxArray* sigma = prhs[IN_SIGMA];
    if (!host::is_real_full_double(sigma)) fail(sigma_class);
    if (dimension(sigma, 0) != r.d) fail(sigma_shape);
    r.sigma_variances = r.d > 1 && dimension(sigma, 1) == 1;
    if (!r.sigma_variances && dimension(sigma, 1) != r.d) fail(sigma_shape);
    sigma_components = dimension(sigma, 2);
  }

  if (nrhs > IN_P) {
    const mxArray* p = prhs[IN_P];
    if (!host::is_real_full_double(p)) fail(p_class);
    const bool like_mu = mxGetNumberOfDimensions(p) == r.mu_ndims;
    const bool leading_scalar = dimension(p, 0) == 1 && dimension(p, 1) == 1;
    if (like_mu && dimension(p, 0) == 0 && dimension(p, 1) == 0) {
      r.weights_given = false;  // 0 x 0 counts as absent
    } else if (like_mu && leading_scalar) {
      r.weights_given = true;
    } else if (!grid && is_vector(p) && element_count(p) == r.mu_components) {
      r.weights_given = true;  // one mixture's weights as a plain vector
    } else if (grid && mxGetNumberOfDimensions(p) <= 3 && leading_scalar && dimension(p, 2) == r.mu_components) {
      r.weights_given = r.p_shared = true;
    } else {
      fail(p_shape);
    }
  }
  r.M = r.weights_given ? r.mu_components : 1;
  if (r.weights_given && !r.p_shared && r.M > 1 && element_count(prhs[IN_P]) < r.M * r.c) fail(p_shape);

  for (int k = 0; k < r.extra_sizes; ++k) {
    const mxArray* size = prhs[IN_FIRST_EXTRA_SIZE + k];
    if (!host::is_real_numeric_scalar(size)) fail(extra_size_class);
    const std::int64_t value = size_value(size);
    if (value > max_elements) fail(too_large);
    r.e = capped_multiply(r.e, value);
  }

  // Without weights every mixture draws its first component only, from blocks
  // read at sigma's own stride.
  r.sigma_blocks = r.weights_given ? r.M : sigma_components;
  const std::int64_t sigma_per_block = r.sigma_variances ? r.d : r.d * r.d;
  const std::int64_t largest[] = {
      r.N, r.d, r.c, r.e, capped_multiply(r.mu_components, r.c), capped_multiply(r.M, r.c),
      capped_multiply(capped_multiply(r.d, r.d), capped_multiply(std::max(r.M, r.sigma_blocks), r.c)),
      r.sigma_variances ? capped_multiply(r.d, element_count(prhs[IN_SIGMA])) : 0,
      capped_multiply(capped_multiply(r.d, r.N), capped_multiply(r.c, r.e)),
      capped_multiply(r.N, capped_multiply(r.c, r.e))};
  for (std::int64_t count : largest)
    if (count > max_elements) fail(too_large);

  // The given sigma must hold every value the draw reads: blocks for every
  // mixture, or one mixture's blocks shared by the whole grid.
  if (r.has_sigma && r.d > 0 && r.c > 0) {
    const mxArray* sigma = prhs[IN_SIGMA];
    const std::int64_t per_mixture = sigma_per_block * r.sigma_blocks;
    const bool holds_every_mixture = per_mixture > 0 && element_count(sigma) >= per_mixture * r.c;
    r.sigma_shared = !holds_every_mixture && grid && mxGetNumberOfDimensions(sigma) <= 3 &&
                     sigma_components == r.sigma_blocks && per_mixture > 0;
    if (!holds_every_mixture && !r.sigma_shared) fail(sigma_shape);
  }
  return r;
}

double* allocate(std::int64_t count) {
  const std::size_t bytes = sizeof(double) * static_cast<std::size_t>(count);
  void* block = mxMalloc(bytes);
  host::advise_huge_pages(block, bytes);
  return static_cast<double*>(block);
}

double* filled(std::int64_t count, double value) {
  double* values = allocate(count);
  std::fill_n(values, count, value);
  return values;
}

// `per_mixture` values for each of c mixtures, mixture k's taken from
// source + stride * k (a stride of 0 repeats one mixture's values).
double* gathered(const double* source, std::int64_t per_mixture, std::int64_t stride, std::int64_t c) {
  double* copy = allocate(per_mixture * c);
  // copy_n, unlike memcpy, may be handed the null data of an empty array.
  for (std::int64_t k = 0; k < c; ++k) std::copy_n(source + stride * k, per_mixture, copy + per_mixture * k);
  return copy;
}

// `count` d x d blocks, zero but for the diagonals given (d values a block),
// or identity blocks when none are given.
double* diagonal_blocks(const double* diagonals, std::int64_t d, std::int64_t count) {
  double* blocks = filled(d * d * count, 0.0);
  for (std::int64_t k = 0; k < count; ++k)
    for (std::int64_t i = 0; i < d; ++i) blocks[d * d * k + i * (d + 1)] = diagonals ? diagonals[d * k + i] : 1.0;
  return blocks;
}

// The arrays the draw reads, in its layout: the caller's where they already
// are, or made for this call.
struct Mixtures {
  const double* mu;
  const double* sigma;
  const double* p;
  double* made[4];  // what was allocated here, null where nothing was
};

Mixtures mixtures_for(const Request& r, const mxArray* prhs[]) {
  Mixtures m{nullptr, nullptr, nullptr, {nullptr, nullptr, nullptr, nullptr}};
  auto keep = [&m](double* made, int slot) { return m.made[slot] = made; };

  if (!r.has_mu)
    m.mu = keep(filled(1, 0.0), 0);
  else if (r.mu_components != r.M && r.c > 1)
    m.mu = keep(gathered(mxGetPr(prhs[IN_MU]), r.d * r.M, r.d * r.mu_components, r.c), 0);
  else
    m.mu = mxGetPr(prhs[IN_MU]);

  if (!r.has_sigma) {
    m.sigma = keep(diagonal_blocks(nullptr, r.d, r.c), 1);
  } else {
    const double* blocks = mxGetPr(prhs[IN_SIGMA]);
    if (r.sigma_variances)
      blocks = keep(diagonal_blocks(blocks, r.d, element_count(prhs[IN_SIGMA]) / r.d), 1);
    m.sigma = blocks;
    // Only a grid has strides; without mixtures d may be near 2^31, and
    // d x d x M need not fit even 64 bits.
    if (r.c > 1) {
      const std::int64_t stride = r.sigma_shared ? 0 : r.d * r.d * r.sigma_blocks;
      if (stride != r.d * r.d * r.M) m.sigma = keep(gathered(blocks, r.d * r.d * r.M, stride, r.c), 2);
    }
  }

  if (!r.weights_given)
    m.p = keep(filled(1, 1.0), 3);
  else if (r.p_shared && r.c > 1)
    m.p = keep(gathered(mxGetPr(prhs[IN_P]), r.M, 0, r.c), 3);
  else
    m.p = mxGetPr(prhs[IN_P]);
  return m;
}

// d x N x n1 x ... x nl x e1 x ...: mu's grid dimensions, then the extra sizes.
mwSize* output_shape(const Request& r, const mxArray* prhs[], mwSize& ndims) {
  ndims = 2 + (r.mu_ndims > 3 ? r.mu_ndims - 3 : 0) + r.extra_sizes;
  mwSize* shape = static_cast<mwSize*>(mxMalloc(sizeof(mwSize) * ndims));
  shape[0] = r.d;
  shape[1] = r.N;
  mwSize next = 2;
  for (mwSize k = 3; k < r.mu_ndims; ++k) shape[next++] = mxGetDimensions(prhs[IN_MU])[k];
  for (int k = 0; k < r.extra_sizes; ++k) shape[next++] = size_value(prhs[IN_FIRST_EXTRA_SIZE + k]);
  return shape;
}

// Creates an output and returns its data. Every element is written by the
// draw whenever the array has any, so the zero fill is skipped.
double* create_output(mxArray*& slot, mwSize ndims, const mwSize* shape) {
  slot = mxCreateUninitNumericArray(ndims, const_cast<mwSize*>(shape), mxDOUBLE_CLASS, mxREAL);
  double* data = mxGetPr(slot);
  host::advise_huge_pages(data, sizeof(double) * mxGetNumberOfElements(slot));
  return data;
}

// Warns, once for each kind, about the first block or weight at fault and
// about a stream that repeats within the call. Changes no result.
void warn_about_faults(const Request& r, const Mixtures& mixtures, const double* factor, std::uint32_t start_state) {
  char text[320];
  auto warn = [&text](const char* identifier, const char* format, long long first, long long second) {
    std::snprintf(text, sizeof text, format, first, second);
    host::warn(identifier, text);
  };
  if (const std::int64_t b = sampler::first_indefinite_block(factor, r.d, r.M * r.c); b >= 0)
    warn("mixdraw:notPositiveDefinite",
         "sigma of component %lld of mixture %lld is not positive definite: its samples may hold NaN or "
         "infinities",
         b % r.M + 1, b / r.M + 1);
  if (const std::int64_t w = sampler::first_invalid_weight(mixtures.p, r.M, r.c); w >= 0)
    warn("mixdraw:invalidWeight",
         "weight %lld of mixture %lld is NaN or negative: components are not drawn in proportion to the weights",
         w % r.M + 1, w / r.M + 1);
  if (const std::int64_t t = sampler::first_unreachable_component(mixtures.p, r.M, r.c); t >= 0)
    warn("mixdraw:unreachableComponent",
         "component %lld of mixture %lld can never be drawn: the weights before it already sum to 1 or more",
         t % r.M + 1, t / r.M + 1);

  // Each sample takes one step for its component and one per coordinate.
  const std::int64_t steps = (1 + r.d) * r.N * r.c * r.e;
  if (steps == 0 || (steps <= static_cast<std::int64_t>(sampler::shortest_long_cycle) &&
                     sampler::on_long_cycle(start_state)))
    return;
  const std::uint64_t period = sampler::state_period(start_state);
  if (static_cast<std::uint64_t>(steps) > period)
    warn("mixdraw:streamRepeats",
         "this call takes at least %lld generator steps, but the state it starts from repeats after %lld: "
         "samples repeat within the call (see the random stream in help mixdraw)",
         steps, static_cast<long long>(period));
}

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (stream_control::is_control_call(nrhs, prhs)) return stream_control::run(nlhs, plhs, nrhs, prhs);
  const Request r = check_request(nrhs, prhs);

  const Mixtures mixtures = mixtures_for(r, prhs);
  mwSize ndims;
  mwSize* shape = output_shape(r, prhs, ndims);
  double* samples = create_output(plhs[OUT_SAMPLES], ndims, shape);
  // Hosts provide only max(nlhs, 1) slots. Unrequested component numbers are
  // not stored at all; the stream advances exactly as for two outputs.
  double* components = nullptr;
  if (nlhs > OUT_COMPONENTS) {
    shape[0] = 1;
    components = create_output(plhs[OUT_COMPONENTS], ndims, shape);
  }
  mxFree(shape);
  // c first: with no mixtures the product is 0 before d x d x M can overflow.
  double* factor = allocate(r.c * r.M * r.d * r.d);
  // One sample's scratch, only when a sample is drawn: d may be near 2^31
  // when nothing is.
  const std::int64_t one_sample = r.N * r.c * r.e > 0 ? r.d : 0;
  double* z = allocate(one_sample);
  double* y = allocate(one_sample);
  double* running_sums = allocate(r.M);

#ifndef MIXDRAW_SKIP_DRAW
  if (stream_control::clock_mixing()) sampler::randini();
  // The tables are the same on every build, so they are built once per load:
  // kn[0] is zero only before the first build.
  if (sampler::kn[0] == 0) sampler::randnini();
  const std::uint32_t start_state = sampler::jsr;
  sampler::mixdraw(mixtures.mu, mixtures.sigma, mixtures.p, static_cast<int>(r.d), static_cast<int>(r.M),
                   static_cast<int>(r.N), static_cast<int>(r.c), static_cast<int>(r.e), samples, components, factor,
                   z, y, running_sums);
  warn_about_faults(r, mixtures, factor, start_state);
#else
  (void)samples;
  (void)components;
#endif

  for (double* buffer : {running_sums, y, z, factor, mixtures.made[0], mixtures.made[1], mixtures.made[2],
                         mixtures.made[3]})
    if (buffer) mxFree(buffer);
}
