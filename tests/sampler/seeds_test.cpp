#include "sampler/seeds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "sampler/generator.h"
#include "sampler/period.h"

namespace {

using namespace sampler;

// Positions on cycles by baby steps and giant steps: the first `baby` states
// after each reference state are kept sorted, and a state is walked forward
// by jumps of `baby` steps until it meets one of them. A state's position
// comes out as its step count from the reference of its cycle.
class CycleAtlas {
 public:
  static constexpr std::uint64_t baby = 1 << 16;

  // References are states on distinct cycles; any two on the same cycle
  // would share baby states, which add() rejects.
  bool add(std::uint32_t reference) {
    const int cycle = static_cast<int>(references_.size());
    references_.push_back(reference);
    periods_.push_back(state_period(reference));
    const auto old_end = static_cast<std::ptrdiff_t>(babies_.size());
    std::uint32_t s = reference;
    for (std::uint32_t j = 0; j < baby; ++j, s = next_state(s)) babies_.push_back({s, {cycle, j}});
    std::sort(babies_.begin() + old_end, babies_.end());
    std::inplace_merge(babies_.begin(), babies_.begin() + old_end, babies_.end());
    return std::adjacent_find(babies_.begin(), babies_.end(), [](const auto& a, const auto& b) {
             return a.first == b.first;
           }) == babies_.end();
  }

  struct Place {
    int cycle;  // -1: on none of the references' cycles
    std::uint64_t position;
  };

  Place locate(std::uint32_t state) const {
    if (references_.empty()) return {-1, 0};
    std::uint32_t s = state;
    const std::uint64_t longest = *std::max_element(periods_.begin(), periods_.end());
    for (std::uint64_t giant = 0; giant <= longest / baby + 1; ++giant, s = advance(s, baby)) {
      const auto it = std::lower_bound(babies_.begin(), babies_.end(), std::make_pair(s, std::make_pair(-1, 0u)));
      if (it == babies_.end() || it->first != s) continue;
      // state + giant * baby steps = reference + j steps.
      const auto [cycle, j] = it->second;
      const std::uint64_t period = periods_[cycle];
      return {cycle, (j + period - (giant * baby) % period) % period};
    }
    return {-1, 0};
  }

  std::uint64_t period(int cycle) const { return periods_[cycle]; }
  std::size_t size() const { return references_.size(); }

 private:
  std::vector<std::uint32_t> references_;
  std::vector<std::uint64_t> periods_;
  std::vector<std::pair<std::uint32_t, std::pair<int, std::uint32_t>>> babies_;
};

// Every seed from 1 to disjoint_seeds lies on a long cycle at a position
// whose next segment_steps steps no other of those seeds' segments reaches.
// The proof works from positions: the seeds' cycles are told apart, each
// seed's distance from a reference state is found, and the segments on each
// cycle are checked for overlap modulo its length.
TEST(Seeds, SegmentsOfTheFirstSeedsShareNoState) {
  ASSERT_GE(disjoint_seeds, 1000u);
  CycleAtlas atlas;
  std::map<int, std::vector<std::pair<std::uint64_t, std::uint32_t>>> starts;  // cycle -> (position, seed)
  for (std::uint32_t seed = 1; seed <= disjoint_seeds; ++seed) {
    const std::uint32_t state = seed_state(seed);
    CycleAtlas::Place place = atlas.locate(state);
    if (place.cycle < 0) {
      ASSERT_TRUE(atlas.add(state)) << "seed " << seed;
      place = {static_cast<int>(atlas.size()) - 1, 0};
    }
    ASSERT_GE(atlas.period(place.cycle), shortest_long_cycle) << "seed " << seed;
    starts[place.cycle].push_back({place.position, seed});
  }
  EXPECT_EQ(atlas.size(), 28u);  // every long cycle is used

  std::uint64_t states_covered = 0;
  for (auto& [cycle, on_cycle] : starts) {
    std::sort(on_cycle.begin(), on_cycle.end());
    const std::uint64_t period = atlas.period(cycle);
    for (std::size_t k = 0; k < on_cycle.size(); ++k) {
      const auto [position, seed] = on_cycle[k];
      const std::uint64_t next =
          k + 1 < on_cycle.size() ? on_cycle[k + 1].first : on_cycle.front().first + period;
      const std::uint32_t next_seed = on_cycle[(k + 1) % on_cycle.size()].second;
      EXPECT_GE(next - position, segment_steps) << "seed " << seed << " runs into seed " << next_seed;
      // Where the seed's stream meets the next seed's segment, as the
      // overlap warning is told.
      const segment_end end = end_of_segment(seed);
      EXPECT_EQ(end.steps, next - position) << "seed " << seed;
      EXPECT_EQ(end.next_seed, next_seed) << "seed " << seed;
    }
    states_covered += on_cycle.size() * segment_steps;
  }
  EXPECT_EQ(states_covered, disjoint_seeds * segment_steps);
}

// Larger seeds are still accepted: scrambled onto a long cycle.
TEST(Seeds, LargerSeedsStartOnLongCycles) {
  for (std::uint32_t seed : {disjoint_seeds + 1, 5000u, 123456789u, 4294967295u}) {
    const std::uint32_t state = seed_state(seed);
    EXPECT_TRUE(on_long_cycle(state)) << seed;
    EXPECT_GE(state_period(state), shortest_long_cycle) << seed;
  }
  EXPECT_NE(seed_state(disjoint_seeds + 1), seed_state(1));
}

TEST(Seeds, AdvanceMatchesSteppingAndJumpsCompose) {
  std::uint32_t s = 2463534242u;
  for (int n = 0; n < 1000; ++n) s = next_state(s);
  EXPECT_EQ(advance(2463534242u, 1000), s);
  EXPECT_EQ(advance(advance(5u, segment_steps), 3 * segment_steps), advance(5u, 4 * segment_steps));
}

}  // namespace
