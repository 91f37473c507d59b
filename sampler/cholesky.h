// Cholesky factorisation of a stack of covariance blocks, and the product of
// a matrix lying inside a larger array with a vector. Operation order is
// fixed so that results are reproducible to the bit.
#ifndef SAMPLER_CHOLESKY_H
#define SAMPLER_CHOLESKY_H

namespace sampler {

// Factorises each of `nblocks` column-major d x d blocks of `in` (only the
// upper triangle is read) into its lower factor L with L*L' = A, written to
// the same block of `out`, zeros above the diagonal. No pivoting and no test:
// a block that is not positive definite yields NaN or infinities.
void chol(const double* in, double* out, int d, int nblocks);

// y = A(offset : rows x cols, column stride rows) * z, each row summed from
// 0.0 in ascending column order. The draw carries out this product inline;
// matvect stays as the plain reference that the draw's tests compare it with.
void matvect(const double* A, const double* z, double* y, int rows, int cols, int offset);

}  // namespace sampler

#endif
