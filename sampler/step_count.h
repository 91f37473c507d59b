// The xorshift stream's step count and the warnings it drives:
// mixdraw:streamOverlap (a seeded stream runs past its seed's segment),
// mixdraw:streamRepeats (steps pass the cycle's length, across calls for a
// seeded or restored stream, within the call otherwise) and
// mixdraw:seedNotDisjoint (an xorshift stream from a seed above the disjoint
// range, once a session).
#ifndef SAMPLER_STEP_COUNT_H
#define SAMPLER_STEP_COUNT_H

#include <cstdint>

#include "sampler/seeds.h"

namespace sampler {

class step_count {
 public:
  // Counts from `state` on: the state of integer seed `seed`, or of none
  // (0) for a restored state.
  void start(std::uint32_t state, std::uint32_t seed);
  // The clock is mixed in: each call is checked on its own.
  void stop() {
    counting_ = false;
    seed_above_range_ = 0;
  }
  // Before an xorshift draw: warns as seeded_xorshift does for the seed the
  // stream was started from, which may have been set while Philox was
  // chosen.
  void before_xorshift_draw() { seeded_xorshift(seed_above_range_); }
  // After a draw of `steps` steps that started from `start`.
  void after_draw(std::uint32_t start, std::uint64_t steps);
  // Seeding the xorshift stream with `seed`: warns, once a session, when the
  // seed lies above the disjoint range.
  void seeded_xorshift(std::uint32_t seed);

 private:
  bool counting_ = false;
  std::uint64_t steps_ = 0;
  std::uint64_t period_ = 0;
  std::uint64_t cycles_warned_ = 0;  // full cycles already reported
  // Set by seeds 1 to disjoint_seeds: where the next seed's segment begins.
  std::uint32_t seed_ = 0;
  segment_end segment_end_{0, 0};
  std::uint32_t seed_above_range_ = 0;  // the integer seed started from, when above disjoint_seeds
  bool overlap_warned_ = false;
  bool not_disjoint_warned_ = false;
};

}  // namespace sampler

#endif
