#include "sampler/diagnostics.h"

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

std::int64_t first_invalid_weight(const double* p, std::int64_t M, std::int64_t c) {
  if (M < 2) return -1;
  for (std::int64_t k = 0; k < M * c; ++k)
    if (std::isnan(p[k]) || p[k] < 0.0) return k;
  return -1;
}

std::int64_t first_unreachable_component(const double* p, std::int64_t M, std::int64_t c) {
  if (M < 2) return -1;  // a single component reads no weight (p may hold just one for all mixtures)
  // No uniform exceeds the one the largest state gives.
  const double largest_uniform = uniform_from(0x7fffffffu);
  for (std::int64_t k = 0; k < c; ++k) {
    const double* weights = p + M * k;
    double sum = weights[0];  // summed left to right, as the draw does
    for (std::int64_t m = 1; m < M; ++m) {
      if (sum >= largest_uniform && weights[m] > 0.0) return m + M * k;
      sum += weights[m];
    }
  }
  return -1;
}

}  // namespace sampler
