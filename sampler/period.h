// How soon the generator's state sequence repeats. The xorshift step is linear
// over GF(2), so a state's period (the steps until it recurs) divides
// 306,706,140 = 2^2 * 3^2 * 5 * 13 * 131071. Almost every state lies on a cycle
// of 76,676,535, 153,353,070 or 306,706,140 steps; about a million lie on much
// shorter ones (8,191 of them on cycles that divide 585 steps).
#ifndef SAMPLER_PERIOD_H
#define SAMPLER_PERIOD_H

#include <cstdint>

namespace sampler {

constexpr std::uint64_t longest_cycle = 306706140;
// The shortest of the long cycles: a quarter of the longest.
constexpr std::uint64_t shortest_long_cycle = longest_cycle / 4;

// The state `steps` steps after `state`, by jumps of 2^k steps (steps below
// 2^29, which exceeds every period).
std::uint32_t advance(std::uint32_t state, std::uint64_t steps);

// Steps until `state` recurs: 1 for state 0.
std::uint64_t state_period(std::uint32_t state);

// Whether `state` lies on a cycle of at least shortest_long_cycle steps. Two
// jumps ahead, cheap enough for every call.
bool on_long_cycle(std::uint32_t state);

}  // namespace sampler

#endif
