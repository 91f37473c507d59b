/*
 * Turns covariance blocks into lower factors, and multiplies a column-major matrix by a vector.
 * The factorisation copies each block, builds the upper factor over the copy, then transposes it.
 */
#include "sampler/cholesky.h"

#include <cmath>
#include <cstddef>

namespace sampler {

void chol(const double* in, double* out, int d, int nblocks) {
  if (d <= 0) return;  // empty blocks: nothing to factorise
  const std::ptrdiff_t n = d;
  for (std::ptrdiff_t b = 0; b < nblocks; ++b) {
    const double* source = in + b * n * n;
    double* block = out + b * n * n;
    auto at = [block, n](std::ptrdiff_t r, std::ptrdiff_t s) -> double& { return block[r + s * n]; };
    for (std::ptrdiff_t k = 0; k < n * n; ++k) block[k] = source[k];

    // Upper factor U (A = U'U) row by row, in place. Each pivot's reciprocal
    // is rounded once and multiplied, never divided by.
    at(0, 0) = std::sqrt(at(0, 0));
    if (n >= 2) {
      const double rho = 1.0 / at(0, 0);
      for (std::ptrdiff_t s = 1; s < n; ++s) at(0, s) *= rho;
    }
    for (std::ptrdiff_t i = 1; i < n; ++i) {
      double a = at(i, i);
      // Rows above i are final by now. For A = [4 2; 2 5], U(0,1) = 2 * 0.5 = 1, so a = 5 - 1 = 4
      // and the pivot is 2.
      for (std::ptrdiff_t r = 0; r < i; ++r) a -= at(r, i) * at(r, i);
      const double q = std::sqrt(a);
      if (i < n - 1) {
        const double rho = 1.0 / q;
        for (std::ptrdiff_t s = n - 1; s > i; --s) {
          double g = at(i, s);
          for (std::ptrdiff_t r = 0; r < i; ++r) g -= at(r, s) * at(r, i);
          at(i, s) = g * rho;
        }
      }
      at(i, i) = q;
    }

    // L = U'.
    for (std::ptrdiff_t l = 0; l < n; ++l) {
      // Until here the lower triangle still holds copied input, which this overwrites.
      for (std::ptrdiff_t r = l + 1; r < n; ++r) {
        at(r, l) = at(l, r);
        at(l, r) = 0.0;
      }
    }
  }
}

void matvect(const double* A, const double* z, double* y, int rows, int cols, int offset) {
  for (std::ptrdiff_t r = 0; r < rows; ++r) {
    double sum = 0.0;
    // y must not overlap z, which is read again for each row.
    for (std::ptrdiff_t s = 0; s < cols; ++s) sum += A[offset + r + s * rows] * z[s];
    y[r] = sum;
  }
}

}  // namespace sampler
