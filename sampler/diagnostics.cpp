#include "sampler/diagnostics.h"

#include <algorithm>
#include <cmath>

#include "sampler/generator.h"

namespace sampler {

std::int64_t first_indefinite_block(const double* factor, std::int64_t d, std::int64_t nblocks) {
  for (std::int64_t b = 0; b < nblocks; ++b) {
    const double* block = factor + d * d * b;
    for (std::int64_t k = 0; k < d * d; ++k)
      if (!std::isfinite(block[k])) return b;
    for (std::int64_t i = 0; i < d; ++i)
      if (!(block[i * (d + 1)] > 0.0)) return b;
  }
  return -1;
}

std::int64_t first_nonfinite_item(const double* values, std::int64_t size, std::int64_t count) {
  for (std::int64_t k = 0; k < size * count; ++k)
    if (!std::isfinite(values[k])) return k / size;
  return -1;
}

std::int64_t first_asymmetric_element(const double* blocks, std::int64_t d, std::int64_t nblocks) {
  const double tolerance = symmetry_tolerance(d);
  for (std::int64_t b = 0; b < nblocks; ++b) {
    const double* block = blocks + d * d * b;
    for (std::int64_t s = 0; s < d; ++s)
      for (std::int64_t r = s + 1; r < d; ++r) {
        const double lower = block[r + d * s], upper = block[s + d * r];
        if (lower == upper) continue;  // the common case, and no square roots for it
        const double scale = std::max({std::fabs(lower), std::fabs(upper),
                                       std::sqrt(std::fabs(block[r * (d + 1)])) *
                                           std::sqrt(std::fabs(block[s * (d + 1)]))});
        if (std::fabs(lower - upper) > tolerance * scale) return d * d * b + r + d * s;
      }
  }
  return -1;
}

std::int64_t first_invalid_weight(const double* p, std::int64_t M, std::int64_t c) {
  if (M < 2) return -1;
  for (std::int64_t k = 0; k < M * c; ++k)
    if (std::isnan(p[k]) || p[k] < 0.0) return k;
  return -1;
}

double weight_sum(const double* weights, std::int64_t M) {
  double sum = 0.0;
  for (std::int64_t m = 0; m < M; ++m) sum += weights[m];
  return sum;
}

namespace {

// No uniform exceeds the one the largest state gives.
const double largest_uniform = uniform_from(0x7fffffffu);

// The first component m >= 1 of one mixture with a positive weight that the
// running sum before it (added left to right, as the draw does) already
// reaches the largest uniform; -1 when there is none.
std::int64_t unreachable_in(const double* weights, std::int64_t M) {
  double sum = weights[0];
  for (std::int64_t m = 1; m < M; ++m) {
    if (sum >= largest_uniform && weights[m] > 0.0) return m;
    sum += weights[m];
  }
  return -1;
}

}  // namespace

std::int64_t first_unnormalised_mixture(const double* p, std::int64_t M, std::int64_t c) {
  if (M < 2) return -1;
  for (std::int64_t k = 0; k < c; ++k)
    if (std::fabs(weight_sum(p + M * k, M) - 1.0) > weight_sum_tolerance(M) && unreachable_in(p + M * k, M) < 0)
      return k;
  return -1;
}

std::int64_t first_unreachable_component(const double* p, std::int64_t M, std::int64_t c) {
  if (M < 2) return -1;  // a single component reads no weight (p may hold just one for all mixtures)
  for (std::int64_t k = 0; k < c; ++k)
    if (const std::int64_t m = unreachable_in(p + M * k, M); m >= 0) return m + M * k;
  return -1;
}

}  // namespace sampler
