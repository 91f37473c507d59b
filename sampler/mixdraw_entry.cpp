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

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (stream_control::is_control_call(nrhs, prhs)) return stream_control::run(nlhs, plhs, nrhs, prhs);

  const bool has_mu = nrhs > IN_MU, has_sigma = nrhs > IN_SIGMA, has_p = nrhs > IN_P;
  const int extra_sizes = nrhs > IN_FIRST_EXTRA_SIZE ? nrhs - IN_FIRST_EXTRA_SIZE : 0;

  // --- Every check, before anything is allocated or the generator touched.
  if (nrhs > IN_N && !host::is_real_numeric_scalar(prhs[IN_N])) host::raise_error(count_message);
  const std::int64_t N = nrhs > IN_N ? size_value(prhs[IN_N]) : 1;

  std::int64_t d = 1, mu_components = 1, c = 1;
  mwSize mu_ndims = 2;
  if (has_mu) {
    const mxArray* mu = prhs[IN_MU];
    if (!host::is_real_full_double(mu)) host::raise_error(mu_class_message);
    mu_ndims = mxGetNumberOfDimensions(mu);
    if (dimension(mu, 1) != 1) host::raise_error(mu_shape_message);
    d = dimension(mu, 0);
    mu_components = dimension(mu, 2);
    if (mu_components == 0) host::raise_error(mu_shape_message);
    for (mwSize k = 3; k < mu_ndims; ++k) c = capped_multiply(c, mxGetDimensions(mu)[k]);
  }

  std::int64_t sigma_components = 1;
  if (has_sigma) {
    const mxArray* sigma = prhs[IN_SIGMA];
    if (!host::is_real_full_double(sigma)) host::raise_error(sigma_class_message);
    if (dimension(sigma, 0) != d || dimension(sigma, 1) != d) host::raise_error(sigma_shape_message);
    sigma_components = dimension(sigma, 2);
  }

  bool weights_given = false;
  if (has_p) {
    const mxArray* p = prhs[IN_P];
    if (!host::is_real_full_double(p)) host::raise_error(p_class_message);
    if (mxGetNumberOfDimensions(p) != mu_ndims) host::raise_error(p_shape_message);
    const bool empty = dimension(p, 0) == 0 && dimension(p, 1) == 0;
    if (!empty && !(dimension(p, 0) == 1 && dimension(p, 1) == 1)) host::raise_error(p_shape_message);
    weights_given = !empty;
  }
  // Without weights every mixture draws its first component only.
  const std::int64_t M = weights_given ? mu_components : 1;
  if (weights_given && M > 1 && static_cast<std::int64_t>(mxGetNumberOfElements(prhs[IN_P])) < M * c)
    host::raise_error(p_shape_message);

  std::int64_t e = 1;
  for (int k = 0; k < extra_sizes; ++k) {
    const mxArray* size = prhs[IN_FIRST_EXTRA_SIZE + k];
    if (!host::is_real_numeric_scalar(size)) host::raise_error(extra_size_message);
    e = capped_multiply(e, size_value(size));
  }

  // Blocks per mixture in the given sigma as the draw reads it: the weights'
  // count, or without weights sigma's own third dimension.
  const std::int64_t sigma_blocks = weights_given ? M : sigma_components;
  const std::int64_t largest[] = {
      d, c, e, capped_multiply(mu_components, c),
      capped_multiply(capped_multiply(d, d), capped_multiply(std::max(M, sigma_blocks), c)),
      capped_multiply(capped_multiply(d, N), capped_multiply(c, e)), capped_multiply(N, capped_multiply(c, e))};
  for (std::int64_t count : largest)
    if (count > max_elements) host::raise_error(too_large_message);

  // The given sigma must hold every value the draw reads.
  const std::int64_t sigma_stride = d * d * sigma_blocks;
  if (has_sigma && d > 0 && c > 0 &&
      (sigma_stride == 0 || static_cast<std::int64_t>(mxGetNumberOfElements(prhs[IN_SIGMA])) < sigma_stride * c))
    host::raise_error(sigma_shape_message);

  // --- Inputs as the draw reads them: given, or defaults.
  const bool gather_mu = has_mu && !weights_given && mu_components > 1 && c > 1;
  const bool gather_sigma = has_sigma && !weights_given && sigma_components > 1 && c > 1;
  double* default_mu = has_mu ? nullptr : allocate(1);
  if (default_mu) default_mu[0] = 0.0;
  double* gathered_mu = gather_mu ? first_components(mxGetPr(prhs[IN_MU]), d, d * mu_components, c) : nullptr;
  double* default_sigma = has_sigma ? nullptr : allocate(d * d * c);
  if (default_sigma) {
    for (std::int64_t k = 0; k < d * d * c; ++k) default_sigma[k] = 0.0;
    for (std::int64_t k = 0; k < c; ++k)
      for (std::int64_t i = 0; i < d; ++i) default_sigma[d * d * k + i * (d + 1)] = 1.0;
  }
  double* gathered_sigma = gather_sigma ? first_components(mxGetPr(prhs[IN_SIGMA]), d * d, sigma_stride, c) : nullptr;
  double* default_p = weights_given ? nullptr : allocate(1);
  if (default_p) default_p[0] = 1.0;

  const double* mu = default_mu ? default_mu : gathered_mu ? gathered_mu : mxGetPr(prhs[IN_MU]);
  const double* sigma = default_sigma ? default_sigma : gathered_sigma ? gathered_sigma : mxGetPr(prhs[IN_SIGMA]);
  const double* p = default_p ? default_p : mxGetPr(prhs[IN_P]);

  // --- Outputs: d x N x n1 x ... x nl x e1 x ..., and 1 x N x ... .
  const mwSize out_ndims = 2 + (mu_ndims > 3 ? mu_ndims - 3 : 0) + extra_sizes;
  mwSize* shape = static_cast<mwSize*>(mxMalloc(sizeof(mwSize) * out_ndims));
  shape[0] = d;
  shape[1] = N;
  mwSize next = 2;
  for (mwSize k = 3; k < mu_ndims; ++k) shape[next++] = mxGetDimensions(prhs[IN_MU])[k];
  for (int k = 0; k < extra_sizes; ++k) shape[next++] = size_value(prhs[IN_FIRST_EXTRA_SIZE + k]);

  plhs[OUT_SAMPLES] = create_output(out_ndims, shape);
  double* samples = mxGetPr(plhs[OUT_SAMPLES]);
  // Hosts provide only max(nlhs, 1) slots: unrequested component numbers are
  // drawn into scratch, so the stream advances exactly as for two outputs.
  double* components;
  double* scratch_components = nullptr;
  if (nlhs > OUT_COMPONENTS) {
    shape[0] = 1;
    plhs[OUT_COMPONENTS] = create_output(out_ndims, shape);
    components = mxGetPr(plhs[OUT_COMPONENTS]);
  } else {
    components = scratch_components = allocate(N * c * e);
  }

  double* factor = allocate(d * d * M * c);
  double* z = allocate(d);
  double* y = allocate(d);
  double* running_sums = allocate(M);

#ifndef MIXDRAW_SKIP_DRAW
  if (stream_control::clock_mixing()) sampler::randini();
  // The tables are the same on every build, so they are built once per load:
  // kn[0] is zero only before the first build.
  if (sampler::kn[0] == 0) sampler::randnini();
  sampler::mixdraw(mu, sigma, p, static_cast<int>(d), static_cast<int>(M), static_cast<int>(N), static_cast<int>(c),
                   static_cast<int>(e), samples, components, factor, z, y, running_sums);
#endif

  mxFree(running_sums);
  mxFree(factor);
  mxFree(z);
  mxFree(y);
  mxFree(shape);
  mxFree(scratch_components);
  mxFree(default_p);
  mxFree(gathered_sigma);
  mxFree(default_sigma);
  mxFree(gathered_mu);
  mxFree(default_mu);
}
