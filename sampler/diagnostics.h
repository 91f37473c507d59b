// Inputs that the draw uses as given but that are almost certainly mistakes:
// the entry looks for them and warns, changing no result. Every search reads
// arrays in the draw's layout (component m of mixture k is item m + M*k),
// looks at each value a bounded number of times, and returns the flat index
// of the first item at fault, or -1 when there is none.
#ifndef SAMPLER_DIAGNOSTICS_H
#define SAMPLER_DIAGNOSTICS_H

#include <cstdint>
#include <limits>

namespace sampler {

constexpr double epsilon = std::numeric_limits<double>::epsilon();  // 2^-52

// A factor that is not that of a positive definite block: a diagonal element
// that is not positive, or a NaN or infinite element anywhere. `factor` holds
// `nblocks` d x d factors as the draw leaves them.
std::int64_t first_indefinite_block(const double* factor, std::int64_t d, std::int64_t nblocks);

// The first of `count` items of `size` values each that holds a NaN or an
// infinity (component means: d values each).
std::int64_t first_nonfinite_item(const double* values, std::int64_t size, std::int64_t count);

// Two triangles of a covariance block that differ by more than rounding:
// |a(r,s) - a(s,r)| above symmetry_tolerance(d) times the larger of |a(r,s)|,
// |a(s,r)| and sqrt(|a(r,r)| * |a(s,s)|). Rounding in a block computed as
// A*A' or V*D*V' stays within a few ulps of that scale per term summed.
// NaN and infinite elements are left to first_indefinite_block. Returns the
// flat index, in `blocks`, of the first element (r, s) below the diagonal
// (r > s) whose mirror differs.
constexpr double symmetry_tolerance(std::int64_t d) { return 16.0 * static_cast<double>(d) * epsilon; }
std::int64_t first_asymmetric_element(const double* blocks, std::int64_t d, std::int64_t nblocks);

// A weight that is NaN or negative, in mixtures of two or more components
// (a single component's weight is never read).
std::int64_t first_invalid_weight(const double* p, std::int64_t M, std::int64_t c);

// One mixture's M weights summed left to right.
double weight_sum(const double* weights, std::int64_t M);

// Rounding in a sum of M weights, each given to within half an ulp and each
// addition rounded once: a few ulps of 1 per weight.
constexpr double weight_sum_tolerance(std::int64_t M) { return 4.0 * static_cast<double>(M) * epsilon; }

// A mixture of two or more components whose weights sum to more than
// weight_sum_tolerance(M) away from 1. Left to the other searches: a NaN sum
// (first_invalid_weight), and a mixture with an unreachable component, whose
// sum is then too large anyway (first_unreachable_component). Returns the
// mixture's index k.
std::int64_t first_unnormalised_mixture(const double* p, std::int64_t M, std::int64_t c);

// A component with a positive weight that can never be drawn because the
// running sum of the weights before it already reaches the largest uniform.
std::int64_t first_unreachable_component(const double* p, std::int64_t M, std::int64_t c);

}  // namespace sampler

#endif
