// Inputs that the draw uses as given but that are almost certainly mistakes:
// the entry looks for them after the draw and warns, changing no result.
// Each search returns the flat index of the first fault (block or weight
// m + M*k, component m of mixture k), or -1 when there is none.
#ifndef SAMPLER_DIAGNOSTICS_H
#define SAMPLER_DIAGNOSTICS_H

#include <cstdint>

namespace sampler {

// A factor that is not that of a positive definite block: a diagonal element
// that is not positive, or a NaN or infinite element anywhere. `factor` holds
// `nblocks` d x d factors as the draw leaves them.
std::int64_t first_indefinite_block(const double* factor, std::int64_t d, std::int64_t nblocks);

// A weight that is NaN or negative, in mixtures of two or more components
// (a single component's weight is never read).
std::int64_t first_invalid_weight(const double* p, std::int64_t M, std::int64_t c);

// A component with a positive weight that can never be drawn because the
// running sum of the weights before it already reaches the largest uniform.
std::int64_t first_unreachable_component(const double* p, std::int64_t M, std::int64_t c);

}  // namespace sampler

#endif
