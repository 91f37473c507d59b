// Where integer seeds start the xorshift stream. The nonzero states fall into
// 28 long cycles (7 of 306,706,140 steps, 7 of 153,353,070 and 14 of
// 76,676,535) and about a million states on short ones. Seeds 1 to
// disjoint_seeds start segments of segment_steps steps laid end to end along
// the long cycles, so their streams share no state within their first
// segment_steps steps. Larger seeds start at a scrambled state on a long
// cycle, with no such promise.
#ifndef SAMPLER_SEEDS_H
#define SAMPLER_SEEDS_H

#include <cstdint>

namespace sampler {

constexpr std::uint64_t segment_steps = std::uint64_t{1} << 22;
constexpr std::uint32_t disjoint_seeds = 1015;

// The state an integer seed (1 to 2^32 - 1) sets.
std::uint32_t seed_state(std::uint32_t seed);

// Where a seed's stream meets the next seed's segment, for seeds 1 to
// disjoint_seeds: steps from the seed's state to the start of that segment
// (segment_steps, or more for the last segment of a cycle, which runs on into
// the unused rest of the cycle), and that segment's seed.
struct segment_end {
  std::uint64_t steps;
  std::uint32_t next_seed;
};
segment_end end_of_segment(std::uint32_t seed);

}  // namespace sampler

#endif
