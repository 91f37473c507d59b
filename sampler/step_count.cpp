/*
 * Tracks how far the xorshift stream has gone and warns when its samples start to repeat or reach
 * another seed's segment. start() fixes the limits for a seeded or restored stream, and
 * after_draw() then adds up steps across calls against them. Once stop() has turned counting off,
 * after_draw() judges a draw by its own start state and step count.
 */
#include "sampler/step_count.h"

#include "host/stream_host.h"
#include "sampler/message_text.h"
#include "sampler/period.h"

namespace sampler {

void step_count::start(std::uint32_t state, std::uint32_t seed) {
  counting_ = true;
  steps_ = 0;
  cycles_warned_ = 0;
  period_ = state_period(state);
  // At most one of the two fields is nonzero: seed 1015 sets seed_, seed 1016 sets
  // seed_above_range_, and 0, a restored state, leaves both at 0.
  seed_ = seed <= disjoint_seeds ? seed : 0;
  seed_above_range_ = seed > disjoint_seeds ? seed : 0;
  if (seed_ != 0) segment_end_ = end_of_segment(seed_);
  overlap_warned_ = false;
}

void step_count::after_draw(std::uint32_t start, std::uint64_t steps) {
  if (counting_) {
    steps_ += steps;
    // Taking exactly the kept steps is still quiet. Seed 73, the last on the first cycle, has
    // 306706140 - 72 * 4194304 = 4716252 steps before it meets seed 1.
    if (seed_ != 0 && !overlap_warned_ && steps_ > segment_end_.steps) {
      overlap_warned_ = true;
      stream_host::warn("mixdraw:streamOverlap",
                        formatted("the stream of seed %lu has taken %llu generator steps, past the %llu kept for it: "
                                  "its samples are now those of seed %lu's stream (see the random stream in help "
                                  "mixdraw)",
                                  static_cast<unsigned long>(seed_), static_cast<unsigned long long>(steps_),
                                  static_cast<unsigned long long>(segment_end_.steps),
                                  static_cast<unsigned long>(segment_end_.next_seed))
                            .c_str());
    }
    if (steps_ > period_ * (cycles_warned_ + 1)) {
      // Rounds so that a total ending exactly on a cycle is not counted as past it: with period P,
      // 3P steps give 2, and the next warning comes at 3P + 1. A draw that passes several cycles
      // warns once.
      cycles_warned_ = (steps_ - 1) / period_;
      stream_host::warn("mixdraw:streamRepeats",
                        formatted("the stream has taken %llu generator steps since it was seeded or restored, but its "
                                  "state repeats after %llu: samples now repeat earlier ones (see the random stream in "
                                  "help mixdraw)",
                                  static_cast<unsigned long long>(steps_), static_cast<unsigned long long>(period_))
                            .c_str());
    }
    return;
  }
  // From a long cycle, no more steps than the shortest one has cannot repeat, so the period need
  // not be found.
  if (steps == 0 || (steps <= shortest_long_cycle && on_long_cycle(start))) return;
  const std::uint64_t period = state_period(start);
  if (steps > period)
    stream_host::warn("mixdraw:streamRepeats",
                      formatted("this call takes at least %llu generator steps, but the state it starts from repeats "
                                "after %llu: samples repeat within the call (see the random stream in help mixdraw)",
                                static_cast<unsigned long long>(steps), static_cast<unsigned long long>(period))
                          .c_str());
}

void step_count::seeded_xorshift(std::uint32_t seed) {
  // Seed 0 also returns here, which lets before_xorshift_draw() pass its field unconditionally.
  // start() leaves the flag alone, so reseeding does not bring the warning back.
  if (seed <= disjoint_seeds || not_disjoint_warned_) return;
  not_disjoint_warned_ = true;
  stream_host::warn("mixdraw:seedNotDisjoint",
                    formatted("seed %lu lies above 1 to %lu, the seeds whose xorshift streams share no state within "
                              "their first %llu steps: its stream may overlap any other seed's. For more than about a "
                              "thousand replicates, use mixdraw('generator', 'philox') with mixdraw('seed', s, "
                              "'substream', j) (said once a session; see the random stream in help mixdraw)",
                              static_cast<unsigned long>(seed), static_cast<unsigned long>(disjoint_seeds),
                              static_cast<unsigned long long>(segment_steps))
                        .c_str());
}

}  // namespace sampler
