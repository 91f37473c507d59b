// mixdraw(N, mu, sigma, p, e1, e2, ...): the host entry of the mixture sampler
// ('seed' or 'state' as the first input controls the stream instead).
// It checks every input before the first allocation, creates the outputs,
// reseeds the generator and hands plain arrays to the draw.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "host/mex_support.h"
#include "mex.h"
#include "sampler/draw.h"
#include "sampler/generator.h"
#include "sampler/stream_control.h"

namespace {

enum { IN_N = 0, IN_MU, IN_SIGMA, IN_P, IN_FIRST_EXTRA_SIZE };
enum { OUT_SAMPLES = 0, OUT_COMPONENTS };

constexpr char mu_shape_message[] = "mu must be (d x 1 x M x n1 x ... x nl)";
constexpr char sigma_shape_message[] = "sigma must be (d x d x M x n1 x ... x nl)";
constexpr char p_shape_message[] = "p must be (1 x 1 x M x n1 x ... x nl)";
constexpr char mu_class_message[] = "mu must be a real, full double array";
constexpr char sigma_class_message[] = "sigma must be a real, full double array";
constexpr char p_class_message[] = "p must be a real, full double array";
constexpr char count_message[] = "N must be a real numeric scalar";
constexpr char extra_size_message[] = "Extra sizes must be real numeric scalars";
constexpr char too_large_message[] = "Requested sizes are too large: every array must hold fewer than 2^31 elements";

constexpr std::int64_t max_elements = std::numeric_limits<std::int32_t>::max();

// Dimension `index` of an array, 1 beyond its last dimension.
std::int64_t dimension(const mxArray* array, mwSize index) {
  return index < mxGetNumberOfDimensions(array) ? static_cast<std::int64_t>(mxGetDimensions(array)[index]) : 1;
}

// Products of counts saturate just past the largest element count, so a size
// that is too large is caught without overflow; a zero factor gives 0.
constexpr std::int64_t saturated = max_elements + 1;
std::int64_t capped_multiply(std::int64_t a, std::int64_t b) {
  if (a == 0 || b == 0) return 0;
  a = std::min(a, saturated);
  b = std::min(b, saturated);
  return a > saturated / b ? saturated : a * b;
}

// A sample count or extra size: truncated toward zero; negative, NaN and
// out-of-range values count as 0.
std::int64_t size_value(const mxArray* array) {
  const std::int32_t value = host::truncate_to_int32(mxGetScalar(array));
  return value < 0 ? 0 : value;
}

double* allocate(std::int64_t count) { return static_cast<double*>(mxMalloc(sizeof(double) * count)); }

// Copies component 1 of each of c mixtures out of an array whose mixtures lie
// `stride` elements apart.
double* first_components(const double* data, std::int64_t per_component, std::int64_t stride, std::int64_t c) {
  double* copy = allocate(per_component * c);
  for (std::int64_t k = 0; k < c; ++k)
    std::memcpy(copy + per_component * k, data + stride * k, sizeof(double) * per_component);
  return copy;
}

mxArray* create_output(mwSize ndims, mwSize* dims) {
  // Every element is written by the draw whenever the array has any, and
  // skipping the zero fill measures faster at large N.
  return mxCreateUninitNumericArray(ndims, dims, mxDOUBLE_CLASS, mxREAL);
}

// One call's counts, every one checked.
struct Request {
  std::int64_t N, d, M, c, e;
  std::int64_t mu_components;  // mu's third dimension
  std::int64_t sigma_blocks;   // blocks per mixture in the given sigma, as the draw reads it
  mwSize mu_ndims;
  int extra_sizes;
  bool has_mu, has_sigma, weights_given;
};

// Makes every test of the call, before anything is allocated or the generator
// touched; raises the first failure.
Request check_request(int nrhs, const mxArray* prhs[]) {
  Request r{1, 1, 1, 1, 1, 1, 1, 2, 0, nrhs > IN_MU, nrhs > IN_SIGMA, false};
  r.extra_sizes = nrhs > IN_FIRST_EXTRA_SIZE ? nrhs - IN_FIRST_EXTRA_SIZE : 0;

  if (nrhs > IN_N) {
    if (!host::is_real_numeric_scalar(prhs[IN_N])) host::raise_error(count_message);
    r.N = size_value(prhs[IN_N]);
  }

  if (r.has_mu) {
    const mxArray* mu = prhs[IN_MU];
    if (!host::is_real_full_double(mu)) host::raise_error(mu_class_message);
    r.mu_ndims = mxGetNumberOfDimensions(mu);
    if (dimension(mu, 1) != 1) host::raise_error(mu_shape_message);
    r.d = dimension(mu, 0);
    r.mu_components = dimension(mu, 2);
    if (r.mu_components == 0) host::raise_error(mu_shape_message);
    for (mwSize k = 3; k < r.mu_ndims; ++k) r.c = capped_multiply(r.c, mxGetDimensions(mu)[k]);
  }

  std::int64_t sigma_components = 1;
  if (r.has_sigma) {
    const mxArray* sigma = prhs[IN_SIGMA];
    if (!host::is_real_full_double(sigma)) host::raise_error(sigma_class_message);
    if (dimension(sigma, 0) != r.d || dimension(sigma, 1) != r.d) host::raise_error(sigma_shape_message);
    sigma_components = dimension(sigma, 2);
  }

  if (nrhs > IN_P) {
    const mxArray* p = prhs[IN_P];
    if (!host::is_real_full_double(p)) host::raise_error(p_class_message);
    if (mxGetNumberOfDimensions(p) != r.mu_ndims) host::raise_error(p_shape_message);
    const bool empty = dimension(p, 0) == 0 && dimension(p, 1) == 0;
    if (!empty && !(dimension(p, 0) == 1 && dimension(p, 1) == 1)) host::raise_error(p_shape_message);
    r.weights_given = !empty;
  }
  // Without weights every mixture draws its first component only, from blocks
  // read at sigma's own stride.
  r.M = r.weights_given ? r.mu_components : 1;
  r.sigma_blocks = r.weights_given ? r.M : sigma_components;
  if (r.weights_given && r.M > 1 && static_cast<std::int64_t>(mxGetNumberOfElements(prhs[IN_P])) < r.M * r.c)
    host::raise_error(p_shape_message);

  for (int k = 0; k < r.extra_sizes; ++k) {
    const mxArray* size = prhs[IN_FIRST_EXTRA_SIZE + k];
    if (!host::is_real_numeric_scalar(size)) host::raise_error(extra_size_message);
    r.e = capped_multiply(r.e, size_value(size));
  }

  const std::int64_t largest[] = {
      r.d, r.c, r.e, capped_multiply(r.mu_components, r.c),
      capped_multiply(capped_multiply(r.d, r.d), capped_multiply(std::max(r.M, r.sigma_blocks), r.c)),
      capped_multiply(capped_multiply(r.d, r.N), capped_multiply(r.c, r.e)),
      capped_multiply(r.N, capped_multiply(r.c, r.e))};
  for (std::int64_t count : largest)
    if (count > max_elements) host::raise_error(too_large_message);

  // The given sigma must hold every value the draw reads.
  const std::int64_t sigma_stride = r.d * r.d * r.sigma_blocks;
  if (r.has_sigma && r.d > 0 && r.c > 0 &&
      (sigma_stride == 0 || static_cast<std::int64_t>(mxGetNumberOfElements(prhs[IN_SIGMA])) < sigma_stride * r.c))
    host::raise_error(sigma_shape_message);
  return r;
}

// The arrays the draw reads: the caller's, or made for this call.
struct Mixtures {
  const double* mu;
  const double* sigma;
  const double* p;
  double* made[3];  // what was allocated here, null where the caller's array is read
};

double* filled(std::int64_t count, double value) {
  double* values = allocate(count);
  std::fill_n(values, count, value);
  return values;
}

double* identity_blocks(std::int64_t d, std::int64_t count) {
  double* blocks = filled(d * d * count, 0.0);
  for (std::int64_t k = 0; k < count; ++k)
    for (std::int64_t i = 0; i < d; ++i) blocks[d * d * k + i * (d + 1)] = 1.0;
  return blocks;
}

Mixtures mixtures_for(const Request& r, const mxArray* prhs[]) {
  double* mu = !r.has_mu ? filled(1, 0.0)
               : !r.weights_given && r.mu_components > 1 && r.c > 1
                   ? first_components(mxGetPr(prhs[IN_MU]), r.d, r.d * r.mu_components, r.c)
                   : nullptr;
  double* sigma = !r.has_sigma ? identity_blocks(r.d, r.c)
                  : !r.weights_given && r.sigma_blocks > 1 && r.c > 1
                      ? first_components(mxGetPr(prhs[IN_SIGMA]), r.d * r.d, r.d * r.d * r.sigma_blocks, r.c)
                      : nullptr;
  double* p = r.weights_given ? nullptr : filled(1, 1.0);
  return {mu ? mu : mxGetPr(prhs[IN_MU]), sigma ? sigma : mxGetPr(prhs[IN_SIGMA]), p ? p : mxGetPr(prhs[IN_P]),
          {mu, sigma, p}};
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

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (stream_control::is_control_call(nrhs, prhs)) return stream_control::run(nlhs, plhs, nrhs, prhs);
  const Request r = check_request(nrhs, prhs);

  const Mixtures mixtures = mixtures_for(r, prhs);
  mwSize ndims;
  mwSize* shape = output_shape(r, prhs, ndims);
  plhs[OUT_SAMPLES] = create_output(ndims, shape);
  // Hosts provide only max(nlhs, 1) slots: unrequested component numbers are
  // drawn into scratch, so the stream advances exactly as for two outputs.
  double* scratch_components = nullptr;
  if (nlhs > OUT_COMPONENTS) {
    shape[0] = 1;
    plhs[OUT_COMPONENTS] = create_output(ndims, shape);
  } else {
    scratch_components = allocate(r.N * r.c * r.e);
  }
  double* factor = allocate(r.d * r.d * r.M * r.c);
  double* z = allocate(r.d);
  double* y = allocate(r.d);
  double* running_sums = allocate(r.M);

#ifndef MIXDRAW_SKIP_DRAW
  if (stream_control::clock_mixing()) sampler::randini();
  // The tables are the same on every build, so they are built once per load:
  // kn[0] is zero only before the first build.
  if (sampler::kn[0] == 0) sampler::randnini();
  sampler::mixdraw(mixtures.mu, mixtures.sigma, mixtures.p, static_cast<int>(r.d), static_cast<int>(r.M),
                   static_cast<int>(r.N), static_cast<int>(r.c), static_cast<int>(r.e), mxGetPr(plhs[OUT_SAMPLES]),
                   scratch_components ? scratch_components : mxGetPr(plhs[OUT_COMPONENTS]), factor, z, y,
                   running_sums);
#endif

  mxFree(shape);
  for (double* buffer : {running_sums, y, z, factor, scratch_components, mixtures.made[0], mixtures.made[1],
                         mixtures.made[2]})
    if (buffer) mxFree(buffer);
}
