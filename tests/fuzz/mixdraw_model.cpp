#include "tests/fuzz/mixdraw_model.h"

#include <algorithm>
#include <cmath>

namespace mixdraw_model {
namespace sh = substitute_host;

const Refusal mu_shape{"mixdraw:muShape", "mu must be (d x 1 x M x n1 x ... x nl)"};
const Refusal sigma_shape{"mixdraw:sigmaShape", "sigma must be (d x d x M x n1 x ... x nl)"};
const Refusal p_shape{"mixdraw:pShape", "p must be (1 x 1 x M x n1 x ... x nl)"};
const Refusal mu_class{"mixdraw:muClass", "mu must be a real, full double array"};
const Refusal sigma_class{"mixdraw:sigmaClass", "sigma must be a real, full double array"};
const Refusal p_class{"mixdraw:pClass", "p must be a real, full double array"};
const Refusal count_class{"mixdraw:countClass", "N must be a real numeric scalar"};
const Refusal extra_size_class{"mixdraw:extraSizeClass", "Extra sizes must be real numeric scalars"};
const Refusal too_large{"mixdraw:tooLarge",
                        "Requested sizes are too large: every array must hold fewer than 2^31 elements"};
const Refusal output_count{"mixdraw:outputCount",
                           "At most two outputs: [x, k] = mixdraw(N, mu, sigma, p, ...)"};

namespace {

enum { IN_N = 0, IN_MU, IN_SIGMA, IN_P, IN_FIRST_EXTRA_SIZE };

// Counts are doubles here: sizes stop at 2^31 (already too large), so every
// product of a few of them is exact enough to compare with the limit.
constexpr double limit = 2147483648.0;  // every array holds fewer elements

double dim(const std::vector<mwSize>& dims, std::size_t k) { return k < dims.size() ? static_cast<double>(dims[k]) : 1; }

double numel(const mxArray* array) { return static_cast<double>(mxGetNumberOfElements(array)); }

bool real_full_double(const mxArray* array) {
  return mxIsDouble(array) && !mxIsComplex(array) && !mxIsSparse(array);
}

bool real_numeric_scalar(const mxArray* array) {
  return mxIsNumeric(array) && !mxIsComplex(array) && !mxIsSparse(array) && mxGetNumberOfElements(array) == 1;
}

// N or an extra size: truncated toward zero, negative and NaN as 0, and
// anything from 2^31 on (Inf too) held as 2^31, which is too large.
double size_of(const mxArray* array) {
  const double value = mxGetScalar(array);
  if (!(value >= 1)) return 0;
  return std::min(std::floor(value), limit);
}

std::vector<mwSize> host_shape(std::vector<mwSize> dims) {
  while (dims.size() > 2 && dims.back() == 1) dims.pop_back();
  return dims;
}

// Whether every variance the draw reads, but the last of each block, is
// positive (not NaN).
bool variances_positive_before_last(const Verdict& v, const mxArray* sigma) {
  const Forms& f = v.forms;
  const double* values = mxGetPr(sigma);
  for (std::int64_t k = 0; k < (f.sigma_shared ? 1 : v.c); ++k)
    for (std::int64_t m = 0; m < v.M; ++m)
      for (std::int64_t r = 0; r + 1 < v.d; ++r)
        if (!(values[v.d * (m + f.sigma_blocks * k) + r] > 0.0)) return false;
  return true;
}

}  // namespace

Verdict judge(int nlhs, const std::vector<const mxArray*>& inputs) {
  Verdict v;
  const std::size_t n = inputs.size();
  auto refuse = [&v](const Refusal& r) {
    v.refusal = &r;
    return v;
  };
  if (nlhs > 2) return refuse(output_count);
  Forms& f = v.forms;
  f.has_mu = n > IN_MU;
  f.has_sigma = n > IN_SIGMA;

  double N = 1;
  if (n > IN_N) {
    if (!real_numeric_scalar(inputs[IN_N])) return refuse(count_class);
    N = size_of(inputs[IN_N]);
  }

  // mu: d x 1 x M x n1 x ... x nl, with at least one component.
  std::vector<mwSize> mu_dims{1, 1};
  if (f.has_mu) {
    if (!real_full_double(inputs[IN_MU])) return refuse(mu_class);
    mu_dims = sh::dims_of(inputs[IN_MU]);
    if (dim(mu_dims, 1) != 1 || dim(mu_dims, 2) == 0) return refuse(mu_shape);
  }
  const double d = dim(mu_dims, 0), mu_components = dim(mu_dims, 2);
  const bool grid = mu_dims.size() > 3;
  double c = 1;
  for (std::size_t k = 3; k < mu_dims.size(); ++k) c *= static_cast<double>(mu_dims[k]);
  f.mu_components = static_cast<std::int64_t>(mu_components);

  // sigma: d x d blocks, or d x 1 variances when d > 1.
  std::vector<mwSize> sigma_dims;
  if (f.has_sigma) {
    if (!real_full_double(inputs[IN_SIGMA])) return refuse(sigma_class);
    sigma_dims = sh::dims_of(inputs[IN_SIGMA]);
    if (dim(sigma_dims, 0) != d) return refuse(sigma_shape);
    f.sigma_variances = d > 1 && dim(sigma_dims, 1) == 1;
    if (!f.sigma_variances && dim(sigma_dims, 1) != d) return refuse(sigma_shape);
  }

  // p: the full form (as many dimensions as mu, leading 1 x 1), 0 x 0 for
  // absent, a plain vector of one mixture's weights, or one mixture's
  // weights for a whole grid.
  if (n > IN_P) {
    const mxArray* p = inputs[IN_P];
    if (!real_full_double(p)) return refuse(p_class);
    const std::vector<mwSize> p_dims = sh::dims_of(p);
    const bool like_mu = p_dims.size() == mu_dims.size();
    const bool leading_one = dim(p_dims, 0) == 1 && dim(p_dims, 1) == 1;
    const bool vector = p_dims.size() == 2 && (p_dims[0] == 1 || p_dims[1] == 1);
    if (like_mu && dim(p_dims, 0) == 0 && dim(p_dims, 1) == 0) {
      f.weights_given = false;
    } else if (like_mu && leading_one) {
      f.weights_given = true;
      // Every mixture's weights must be there once they are read (M > 1).
      if (mu_components > 1 && numel(p) < mu_components * c) return refuse(p_shape);
    } else if (!grid && vector && numel(p) == mu_components) {
      f.weights_given = f.p_shared = true;
    } else if (grid && p_dims.size() <= 3 && leading_one && dim(p_dims, 2) == mu_components) {
      f.weights_given = f.p_shared = true;
    } else {
      return refuse(p_shape);
    }
  }
  const double M = f.weights_given ? mu_components : 1;

  double e = 1;
  std::vector<mwSize> extra_sizes;
  for (std::size_t k = IN_FIRST_EXTRA_SIZE; k < n; ++k) {
    if (!real_numeric_scalar(inputs[k])) return refuse(extra_size_class);
    const double size = size_of(inputs[k]);
    if (size >= limit) return refuse(too_large);
    e *= size;
    extra_sizes.push_back(static_cast<mwSize>(size));
  }

  // Without weights every mixture draws component 1, found at sigma's own
  // stride: sigma holds its third dimension's number of blocks per mixture.
  const double sigma_blocks = f.weights_given ? M : (f.has_sigma ? dim(sigma_dims, 2) : 1);
  f.sigma_blocks = static_cast<std::int64_t>(sigma_blocks);
  const double per_block = f.sigma_variances ? d : d * d;

  // Every count, and every array of the draw in its full form, holds fewer
  // than 2^31 elements: the components of all mixtures, the weights, the
  // covariance blocks (as spelt out from variances too), the outputs.
  const double counts[] = {N,
                           d,
                           c,
                           e,
                           mu_components * c,
                           M * c,
                           d * d * std::max(M, sigma_blocks) * c,
                           f.sigma_variances ? d * numel(inputs[IN_SIGMA]) : 0,
                           d * N * c * e,
                           N * c * e};
  for (double count : counts)
    if (count >= limit) return refuse(too_large);

  // sigma holds every mixture's blocks, or (in a grid) exactly one
  // mixture's blocks for all of them.
  if (f.has_sigma && d > 0 && c > 0) {
    const double per_mixture = per_block * sigma_blocks;
    const bool every_mixture = per_mixture > 0 && numel(inputs[IN_SIGMA]) >= per_mixture * c;
    f.sigma_shared = !every_mixture && grid && sigma_dims.size() <= 3 && dim(sigma_dims, 2) == sigma_blocks &&
                     per_mixture > 0;
    if (!every_mixture && !f.sigma_shared) return refuse(sigma_shape);
  }

  v.d = static_cast<std::int64_t>(d);
  v.M = static_cast<std::int64_t>(M);
  v.N = static_cast<std::int64_t>(N);
  v.c = static_cast<std::int64_t>(c);
  v.e = static_cast<std::int64_t>(e);
  std::vector<mwSize> shape{static_cast<mwSize>(d), static_cast<mwSize>(N)};
  shape.insert(shape.end(), mu_dims.begin() + std::min<std::size_t>(3, mu_dims.size()), mu_dims.end());
  shape.insert(shape.end(), extra_sizes.begin(), extra_sizes.end());
  v.samples_shape = host_shape(shape);
  shape[0] = 1;
  v.components_shape = host_shape(shape);
  // Variances (and no sigma) cost their square roots alone unless a
  // variance before the last of its block is not positive: the call is then
  // drawn as its full blocks, which follow the roots.
  v.drawn_in_full = f.has_sigma && (!f.sigma_variances || !variances_positive_before_last(v, inputs[IN_SIGMA]));
  const double root_blocks = !f.has_sigma || f.sigma_shared ? M : M * c;
  const double factors = !f.has_sigma ? d * M
                         : !f.sigma_variances ? counts[6]
                         : d * root_blocks + (v.drawn_in_full ? d * d * root_blocks : 0);
  v.largest_array = std::max({d * N * c * e, nlhs > 1 ? N * c * e : 0.0, factors});
  v.full_form_work = d * d * d / 6 * M * c + d * (d + 1) / 2 * N * c * e;
  v.steps = (1 + d) * N * c * e;
  return v;
}

Explicit explicit_form(const Verdict& v, const std::vector<const mxArray*>& inputs) {
  const Forms& f = v.forms;
  const std::int64_t d = v.d, M = v.M, c = v.c;
  Explicit x;
  // c first: without mixtures d may be near 2^31.
  x.mu.assign(c * M * d, 0.0);
  x.sigma.assign(c * M * d * d, 0.0);
  x.p.assign(M * c, 1.0);  // a single component's weight is never read
  const double* mu = f.has_mu ? mxGetPr(inputs[IN_MU]) : nullptr;
  const double* sigma = f.has_sigma ? mxGetPr(inputs[IN_SIGMA]) : nullptr;
  const double* p = f.weights_given ? mxGetPr(inputs[IN_P]) : nullptr;
  for (std::int64_t k = 0; k < c; ++k)
    for (std::int64_t m = 0; m < M; ++m) {
      for (std::int64_t r = 0; r < d && mu; ++r) x.mu[r + d * (m + M * k)] = mu[r + d * (m + f.mu_components * k)];
      // The block as given: full, or a diagonal of variances; identity by default.
      const std::int64_t block = f.sigma_shared ? m : m + f.sigma_blocks * k;
      double* out = x.sigma.data() + d * d * (m + M * k);
      for (std::int64_t r = 0; r < d; ++r)
        for (std::int64_t s = 0; s < d; ++s) {
          if (!sigma)
            out[r + d * s] = r == s ? 1.0 : 0.0;
          else if (f.sigma_variances)
            out[r + d * s] = r == s ? sigma[d * block + r] : 0.0;
          else
            out[r + d * s] = sigma[r + d * s + d * d * block];
        }
      if (p && M > 1) x.p[m + M * k] = p[f.p_shared ? m : m + M * k];
    }
  return x;
}

}  // namespace mixdraw_model
