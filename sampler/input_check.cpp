#include "sampler/input_check.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "host/stream_host.h"
#include "sampler/message_text.h"

namespace mixdraw_entry {
namespace {

constexpr Failure mu_shape{"mixdraw:muShape", "mu must be (d x 1 x M x n1 x ... x nl)"};
constexpr Failure sigma_shape{"mixdraw:sigmaShape", "sigma must be (d x d x M x n1 x ... x nl)"};
constexpr Failure p_shape{"mixdraw:pShape", "p must be (1 x 1 x M x n1 x ... x nl)"};
constexpr Failure mu_class{"mixdraw:muClass", "mu must be a real, full double array"};
constexpr Failure sigma_class{"mixdraw:sigmaClass", "sigma must be a real, full double array"};
constexpr Failure p_class{"mixdraw:pClass", "p must be a real, full double array"};
constexpr Failure count_class{"mixdraw:countClass", "N must be a real numeric scalar"};
constexpr Failure extra_size_class{"mixdraw:extraSizeClass", "Extra sizes must be real numeric scalars"};
constexpr Failure too_large{"mixdraw:tooLarge",
                            "Requested sizes are too large: every array must hold fewer than 2^31 elements"};

// The first failed test ends the checks; check() turns it into its result.
struct Refusal {
  const Failure* failure;
};
[[noreturn]] void fail(const Failure& f) { throw Refusal{&f}; }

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
std::int64_t size_value(const Argument& argument) {
  const double value = argument.scalar;
  if (!(value >= 1.0)) return 0;
  if (value >= 2147483648.0) return saturated;
  return static_cast<std::int64_t>(value);
}

std::int64_t checked_size(const Argument& argument, const Failure& wrong_class) {
  if (!argument.real_numeric_scalar) fail(wrong_class);
  return size_value(argument);
}

std::int64_t dimension(const Argument& argument, std::int64_t k) {
  return k < argument.ndims ? argument.dimension(argument.array, k) : 1;
}

// One of mu, sigma and p as the caller gave it, its class test passed and its
// shape read once.
struct Given {
  Argument argument;
  const double* data = nullptr;
  std::int64_t ndims = 0;            // 0: not given
  std::int64_t dims[3] = {1, 1, 1};  // the first three dimensions, 1 beyond the last
  std::int64_t held = 0;             // elements

  bool is_vector() const { return ndims == 2 && (dims[0] == 1 || dims[1] == 1); }
};

Given given(const Argument& argument, const Failure& wrong_class) {
  if (!argument.real_full_double) fail(wrong_class);
  Given g;
  g.argument = argument;
  g.data = argument.data;
  g.ndims = argument.ndims;
  for (std::int64_t k = 0; k < 3; ++k) g.dims[k] = dimension(argument, k);
  g.held = argument.held;
  return g;
}

// "3 x 2 x 4": an input's size as the user would write it (in the host's
// column-major terms).
std::string size_text(const Given& g) {
  std::string text;
  for (std::int64_t k = 0; k < g.ndims; ++k)
    text += (k ? " x " : "") + std::to_string(static_cast<long long>(dimension(g.argument, k)));
  return text;
}

// A shape error, told first by a warning that names the size received and,
// where `advice` is given, the call that likely fixes it. The error's own
// text stays the fixed one that scripts match.
[[noreturn]] void fail_shape(const Failure& f, const char* name, const Given& g, const std::string& advice) {
  stream_host::warn("mixdraw:shapeReceived",
                    sampler::formatted("%s is %s%s%s", name, size_text(g).c_str(), advice.empty() ? "" : ": ",
                                       advice.c_str())
                        .c_str());
  fail(f);
}

// Means given as a plain matrix: one component's mean a column (d x M) or a
// row (M x d), or one row per sample (N x d), which mixdraw does not take.
std::string mu_advice(const Given& mu, const Layout& in) {
  if (mu.ndims != 2 || mu.dims[1] == 1) return {};
  std::string advice =
      "if each column is a component's mean (d x M), use permute(mu, [1 3 2]); if each row is one (M x d), use "
      "permute(mu, [2 3 1])";
  if (mu.dims[0] == in.N && in.N > 1)
    advice += "; mu has as many rows as samples asked for, but it holds the components' means, not one per sample";
  return advice;
}

void read_mu(const Given& mu, const Argument& argument, Layout& in) {
  if (mu.dims[1] != 1) fail_shape(mu_shape, "mu", mu, mu_advice(mu, in));
  in.d = mu.dims[0];
  in.mu_components = mu.dims[2];
  if (in.mu_components == 0) fail_shape(mu_shape, "mu", mu, "it holds no components (its third dimension is 0)");
  in.mu_ndims = mu.ndims;
  for (std::int64_t k = 3; k < mu.ndims; ++k) in.c = capped_multiply(in.c, dimension(argument, k));
  in.mu = {Form::full, mu.data, mu.held, in.d, 0};
}

// Sigma's leading dimensions; where its blocks lie is settled by place_sigma
// once the counts have passed their tests.
std::string sigma_advice(const Given& sigma, const Layout& in) {
  std::string advice = "mu's d is " + std::to_string(static_cast<long long>(in.d));
  if (sigma.ndims == 2 && sigma.dims[0] == in.d && sigma.dims[1] == in.mu_components && in.d > 1)
    advice += "; for one column of variances a component (d x M), use permute(sigma, [1 3 2])";
  return advice + "; sigma holds covariance matrices (or variances), not Cholesky factors or standard deviations";
}

void read_sigma(const Given& sigma, Layout& in) {
  if (sigma.dims[0] != in.d) fail_shape(sigma_shape, "sigma", sigma, sigma_advice(sigma, in));
  const bool variances = in.d > 1 && sigma.dims[1] == 1;
  if (!variances && sigma.dims[1] != in.d) fail_shape(sigma_shape, "sigma", sigma, sigma_advice(sigma, in));
  in.sigma = {variances ? Form::variances : Form::full, sigma.data, sigma.held, variances ? in.d : in.d * in.d, 0};
}

std::string p_advice(const Given& p, const Layout& in) {
  std::string advice = "mu holds " + std::to_string(static_cast<long long>(in.mu_components)) + " components";
  if (in.mu_ndims > 3 && p.ndims == 2 && p.dims[0] == in.mu_components)
    advice += "; for one column of weights a mixture (M x n1), use reshape(p, [1 1 size(p)])";
  return advice;
}

// The accepted forms of p, which set M, and its count of weights.
void read_p(const Given& p, Layout& in) {
  const bool grid = in.mu_ndims > 3;
  const bool like_mu = p.ndims == in.mu_ndims;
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
    fail_shape(p_shape, "p", p, p_advice(p, in));
  if (form == Form::absent) return;
  in.M = in.mu_components;
  if (!shared && in.M > 1 && p.held < capped_multiply(in.M, in.c)) fail_shape(p_shape, "p", p, p_advice(p, in));
  in.p = {form, p.data, p.held, 1, shared ? 0 : in.M};
}

void read_extra_sizes(const Inputs& inputs, Layout& in) {
  in.extra_sizes = inputs.count > IN_FIRST_EXTRA_SIZE ? inputs.count - IN_FIRST_EXTRA_SIZE : 0;
  for (int k = 0; k < in.extra_sizes; ++k) {
    const std::int64_t value = checked_size(inputs[IN_FIRST_EXTRA_SIZE + k], extra_size_class);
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
  if (!holds_every_mixture && !shared)
    fail_shape(sigma_shape, "sigma", sigma, "too few blocks: M for every mixture, or one set of M for the whole grid");
  s.mixture_stride = shared ? 0 : per_mixture;
}

Layout checked(const Inputs& inputs) {
  Layout in;
  if (inputs.count > IN_N) in.N = checked_size(inputs[IN_N], count_class);
  if (inputs.count > IN_MU) read_mu(given(inputs[IN_MU], mu_class), inputs[IN_MU], in);
  Given sigma;
  if (inputs.count > IN_SIGMA) {
    sigma = given(inputs[IN_SIGMA], sigma_class);
    read_sigma(sigma, in);
  }
  if (inputs.count > IN_P) read_p(given(inputs[IN_P], p_class), in);
  read_extra_sizes(inputs, in);
  const std::int64_t sigma_blocks = in.p.form != Form::absent ? in.M : sigma.dims[2];
  check_sizes(in, sigma_blocks);
  place_sigma(sigma, sigma_blocks, in);
  // Without mixtures nothing of mu is read (and its third dimension is unbounded).
  in.mu.mixture_stride = in.c > 0 ? in.d * in.mu_components : 0;
  return in;
}

}  // namespace

const Failure out_of_memory{"mixdraw:outOfMemory",
                            "Out of memory: a thread of the draw could not allocate its scratch memory"};

const Failure* check(const Inputs& inputs, Layout& layout) {
  try {
    layout = checked(inputs);
    return nullptr;
  } catch (const Refusal& refusal) {
    return refusal.failure;
  }
}

std::int64_t output_ndims(const Layout& in) { return 2 + (in.mu_ndims > 3 ? in.mu_ndims - 3 : 0) + in.extra_sizes; }

std::int64_t output_dimension(const Inputs& inputs, const Layout& in, std::int64_t k) {
  if (k == 0) return in.d;
  if (k == 1) return in.N;
  const std::int64_t grid = in.mu_ndims > 3 ? in.mu_ndims - 3 : 0;
  if (k < 2 + grid) return dimension(inputs[IN_MU], k + 1);
  return size_value(inputs[IN_FIRST_EXTRA_SIZE + static_cast<int>(k - 2 - grid)]);
}

}  // namespace mixdraw_entry
