// mixdraw(N, mu, sigma, p, e1, e2, ...): the host entry of the mixture sampler
// ('seed' or 'state' as the first input controls the stream instead).
// A call takes five steps: check (every test, before anything is allocated
// or the generator touched, reading mu, sigma and p once into their layout),
// allocate (the outputs, the inputs in the draw's layout where the caller's
// differs, scratch), draw, warn about inputs that are almost certainly
// mistakes, release.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "host/huge_pages.h"
#include "host/mex_support.h"
#include "mex.h"
#include "sampler/draw.h"
#include "sampler/input_layout.h"
#include "sampler/input_warnings.h"
#include "sampler/stream_control.h"

namespace {

using namespace mixdraw_entry;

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

std::int64_t checked_size(const mxArray* array, const failure& wrong_class) {
  if (!host::is_real_numeric_scalar(array)) fail(wrong_class);
  return size_value(array);
}

// One of mu, sigma and p as the caller gave it, its class test passed and its
// shape read once.
struct Given {
  const double* data = nullptr;
  mwSize ndims = 0;                  // 0: not given
  std::int64_t dims[3] = {1, 1, 1};  // the first three dimensions, 1 beyond the last
  std::int64_t held = 0;             // elements

  bool is_vector() const { return ndims == 2 && (dims[0] == 1 || dims[1] == 1); }
};

Given given(const mxArray* array, const failure& wrong_class) {
  if (!host::is_real_full_double(array)) fail(wrong_class);
  Given g;
  g.data = mxGetPr(array);
  g.ndims = mxGetNumberOfDimensions(array);
  for (mwSize k = 0; k < 3; ++k) g.dims[k] = k < g.ndims ? static_cast<std::int64_t>(mxGetDimensions(array)[k]) : 1;
  g.held = static_cast<std::int64_t>(mxGetNumberOfElements(array));
  return g;
}

void read_mu(const Given& mu, const mxArray* array, Layout& in) {
  if (mu.dims[1] != 1) fail(mu_shape);
  in.d = mu.dims[0];
  in.mu_components = mu.dims[2];
  if (in.mu_components == 0) fail(mu_shape);
  in.mu_ndims = static_cast<std::int64_t>(mu.ndims);
  for (mwSize k = 3; k < mu.ndims; ++k)
    in.c = capped_multiply(in.c, static_cast<std::int64_t>(mxGetDimensions(array)[k]));
  in.mu = {Form::full, mu.data, mu.held, in.d, 0};
}

// Sigma's leading dimensions; where its blocks lie is settled by place_sigma
// once the counts have passed their tests.
void read_sigma(const Given& sigma, Layout& in) {
  if (sigma.dims[0] != in.d) fail(sigma_shape);
  const bool variances = in.d > 1 && sigma.dims[1] == 1;
  if (!variances && sigma.dims[1] != in.d) fail(sigma_shape);
  in.sigma = {variances ? Form::variances : Form::full, sigma.data, sigma.held, variances ? in.d : in.d * in.d, 0};
}

// The accepted forms of p, which set M, and its count of weights.
void read_p(const Given& p, Layout& in) {
  const bool grid = in.mu_ndims > 3;
  const bool like_mu = static_cast<std::int64_t>(p.ndims) == in.mu_ndims;
  const bool leading_scalar = p.dims[0] == 1 && p.dims[1] == 1;
  Form form = Form::full;
  bool shared = false;
  if (like_mu && p.dims[0] == 0 && p.dims[1] == 0)
    form = Form::absent;
  else if (like_mu && leading_scalar)
    form = Form::full;
  else if (!grid && p.is_vector() && p.held == in.mu_components)
    form = Form::vector;
  else if (grid && p.ndims <= 3 && leading_scalar && p.dims[2] == in.mu_components)
    shared = true;
  else
    fail(p_shape);
  if (form == Form::absent) return;
  in.M = in.mu_components;
  if (!shared && in.M > 1 && p.held < capped_multiply(in.M, in.c)) fail(p_shape);
  in.p = {form, p.data, p.held, 1, shared ? 0 : in.M};
}

void read_extra_sizes(int nrhs, const mxArray* prhs[], Layout& in) {
  in.extra_sizes = nrhs > IN_FIRST_EXTRA_SIZE ? nrhs - IN_FIRST_EXTRA_SIZE : 0;
  for (int k = 0; k < in.extra_sizes; ++k) {
    const std::int64_t value = checked_size(prhs[IN_FIRST_EXTRA_SIZE + k], extra_size_class);
    if (value > max_elements) fail(too_large);
    in.e = capped_multiply(in.e, value);
  }
}

// Without weights every mixture draws its first component only, its block
// read at sigma's own stride: `sigma_blocks` a mixture.
void check_sizes(const Layout& in, std::int64_t sigma_blocks) {
  const std::int64_t largest[] = {
      in.N, in.d, in.c, in.e, capped_multiply(in.mu_components, in.c), capped_multiply(in.M, in.c),
      capped_multiply(capped_multiply(in.d, in.d), capped_multiply(std::max(in.M, sigma_blocks), in.c)),
      // sigma's variances as full blocks
      in.sigma.form == Form::variances ? capped_multiply(in.d, in.sigma.held) : 0,
      capped_multiply(capped_multiply(in.d, in.N), capped_multiply(in.c, in.e)),
      capped_multiply(in.N, capped_multiply(in.c, in.e))};
  for (std::int64_t count : largest)
    if (count > max_elements) fail(too_large);
}

// The given sigma must hold every value the draw reads: `sigma_blocks` for
// every mixture, or one mixture's blocks shared by the whole grid. (Counts
// have passed check_sizes, so no product here overflows.)
void place_sigma(const Given& sigma, std::int64_t sigma_blocks, Layout& in) {
  Placement& s = in.sigma;
  if (s.form == Form::absent || in.d == 0 || in.c == 0) return;  // nothing of sigma is read
  const std::int64_t per_mixture = s.per_component * sigma_blocks;
  const bool holds_every_mixture = per_mixture > 0 && s.held >= per_mixture * in.c;
  const bool shared = !holds_every_mixture && in.mu_ndims > 3 && sigma.ndims <= 3 && sigma.dims[2] == sigma_blocks &&
                      per_mixture > 0;
  if (!holds_every_mixture && !shared) fail(sigma_shape);
  s.mixture_stride = shared ? 0 : per_mixture;
}

// Makes every test of the call, in a fixed order, before anything is
// allocated or the generator touched; raises the first failure.
Layout check(int nrhs, const mxArray* prhs[]) {
  Layout in;
  if (nrhs > IN_N) in.N = checked_size(prhs[IN_N], count_class);
  if (nrhs > IN_MU) read_mu(given(prhs[IN_MU], mu_class), prhs[IN_MU], in);
  Given sigma;
  if (nrhs > IN_SIGMA) {
    sigma = given(prhs[IN_SIGMA], sigma_class);
    read_sigma(sigma, in);
  }
  if (nrhs > IN_P) read_p(given(prhs[IN_P], p_class), in);
  read_extra_sizes(nrhs, prhs, in);
  const std::int64_t sigma_blocks = in.p.form != Form::absent ? in.M : sigma.dims[2];
  check_sizes(in, sigma_blocks);
  place_sigma(sigma, sigma_blocks, in);
  // Without mixtures nothing of mu is read (and its third dimension is unbounded).
  in.mu.mixture_stride = in.c > 0 ? in.d * in.mu_components : 0;
  return in;
}

// What a call allocates: the draw's request, whose outputs belong to the
// host, and the copies and defaults of inputs among its arrays. Every other
// buffer is freed by release().
struct Buffers {
  sampler::draw_request request;
  double* made[3];
};

double* allocate_doubles(std::int64_t count) {
  const std::size_t bytes = sizeof(double) * static_cast<std::size_t>(count);
  void* block = mxMalloc(bytes);
  host::advise_huge_pages(block, bytes);
  return static_cast<double*>(block);
}

// M components for each of c mixtures, as `in` places them. (M * c is
// bounded by the checks; M alone is not when c is 0.)
double* gathered(const Placement& in, std::int64_t M, std::int64_t c) {
  const std::int64_t size = in.per_component;
  double* copy = allocate_doubles(size * (M * c));
  // copy_n, unlike memcpy, may be handed the null data of an empty array.
  for (std::int64_t k = 0; k < c; ++k) std::copy_n(in.data + in.mixture_stride * k, size * M, copy + size * M * k);
  return copy;
}

double* single(double value) {
  double* values = allocate_doubles(1);
  values[0] = value;
  return values;
}

// The values the draw reads of one input, with every mixture's values after
// the previous one's, as the warnings read them: the caller's array where it
// already lies so, otherwise made here (and kept in `made`).
// (Strides count elements of arrays that the checks bound below 2^31.)
sampler::component_values for_draw(const Placement& in, std::int64_t M, std::int64_t c, double*& made) {
  if (c <= 1 || in.mixture_stride == in.per_component * M)
    return {in.data, static_cast<std::ptrdiff_t>(in.mixture_stride)};
  return {made = gathered(in, M, c), static_cast<std::ptrdiff_t>(in.per_component * M)};
}

// Sigma as the draw reads it: variances in place, at the caller's stride;
// none for identity blocks.
void place_covariances(const Placement& in, std::int64_t M, std::int64_t c, double*& made,
                       sampler::draw_request& draw) {
  switch (in.form) {
    case Form::absent: draw.sigma_form = sampler::covariance_form::identity; return;
    case Form::variances:
      draw.sigma_form = sampler::covariance_form::variances;
      draw.sigma = {in.data, static_cast<std::ptrdiff_t>(in.mixture_stride)};
      return;
    default: draw.sigma = for_draw(in, M, c, made);
  }
}

// d x N x n1 x ... x nl x e1 x ...: mu's grid dimensions, then the extra sizes.
mwSize* output_shape(const Layout& in, const mxArray* prhs[], mwSize& ndims) {
  ndims = 2 + (in.mu_ndims > 3 ? in.mu_ndims - 3 : 0) + in.extra_sizes;
  mwSize* shape = static_cast<mwSize*>(mxMalloc(sizeof(mwSize) * ndims));
  shape[0] = in.d;
  shape[1] = in.N;
  mwSize next = 2;
  for (std::int64_t k = 3; k < in.mu_ndims; ++k) shape[next++] = mxGetDimensions(prhs[IN_MU])[k];
  for (int k = 0; k < in.extra_sizes; ++k) shape[next++] = size_value(prhs[IN_FIRST_EXTRA_SIZE + k]);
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

Buffers allocate(const Layout& in, int nlhs, mxArray* plhs[], const mxArray* prhs[]) {
  Buffers b{};
  sampler::draw_request& draw = b.request;
  draw.d = static_cast<int>(in.d);
  draw.M = static_cast<int>(in.M);
  draw.N = static_cast<int>(in.N);
  draw.c = static_cast<int>(in.c);
  draw.e = static_cast<int>(in.e);
  draw.mu = in.mu.form == Form::absent ? sampler::component_values{b.made[0] = single(0.0), 0}
                                       : for_draw(in.mu, in.M, in.c, b.made[0]);
  place_covariances(in.sigma, in.M, in.c, b.made[1], draw);
  draw.p = in.p.form == Form::absent ? sampler::component_values{b.made[2] = single(1.0), 0}
                                     : for_draw(in.p, in.M, in.c, b.made[2]);

  mwSize ndims;
  mwSize* shape = output_shape(in, prhs, ndims);
  draw.samples = create_output(plhs[OUT_SAMPLES], ndims, shape);
  // Hosts provide only max(nlhs, 1) slots. Unrequested component numbers are
  // not stored at all; the stream advances exactly as for two outputs.
  if (nlhs > OUT_COMPONENTS) {
    shape[0] = 1;
    draw.components = create_output(plhs[OUT_COMPONENTS], ndims, shape);
  }
  mxFree(shape);
  draw.factor = allocate_doubles(sampler::factor_doubles(draw));
  // One sample's scratch, only when a sample is drawn: d may be near 2^31
  // when nothing is.
  const std::int64_t one_sample = in.N > 0 && in.c > 0 && in.e > 0 ? in.d : 0;
  draw.z = allocate_doubles(one_sample);
  draw.y = allocate_doubles(one_sample);
  draw.running_sums = allocate_doubles(in.M);
  return b;
}

void release(const Buffers& b) {
  const sampler::draw_request& draw = b.request;
  for (double* buffer : {draw.running_sums, draw.y, draw.z, draw.factor, b.made[0], b.made[1], b.made[2]})
    if (buffer) mxFree(buffer);
}

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (stream_control::is_control_call(nrhs, prhs)) return stream_control::run(nlhs, plhs, nrhs, prhs);
  const Layout layout = check(nrhs, prhs);
  const Buffers buffers = allocate(layout, nlhs, plhs, prhs);
#ifndef MIXDRAW_SKIP_DRAW  // the benchmark's floor module: everything else, without draw and warnings
  stream_control::draw(buffers.request);
  warn_about_inputs(layout, buffers.request);
#endif
  release(buffers);
}
