#include "sampler/seeds.h"

#include "sampler/period.h"

namespace sampler {
namespace {

struct cycle {
  std::uint32_t start;   // where the cycle's first segment begins
  std::uint64_t length;  // its period
};

// One state on each long cycle, found once by a search that tested every
// candidate against the cycles already found; the tests prove them distinct.
constexpr cycle cycles[] = {
    {1753845952u, 306706140}, {1408362973u, 306706140}, {3648937681u, 306706140}, {2816725947u, 306706140},
    {3096160893u, 306706140}, {2631693420u, 306706140}, {1371730420u, 306706140}, {1117771179u, 153353070},
    {69794299u, 153353070},   {4193662023u, 153353070}, {1285909221u, 153353070}, {352152274u, 153353070},
    {2242135031u, 153353070}, {3659840671u, 153353070}, {1548080446u, 76676535},  {2492178918u, 76676535},
    {2911091942u, 76676535},  {448475025u, 76676535},   {603980268u, 76676535},   {4092422287u, 76676535},
    {209445825u, 76676535},   {1800816653u, 76676535},  {3429337093u, 76676535},  {3612449736u, 76676535},
    {3601633306u, 76676535},  {1678477352u, 76676535},  {3856952608u, 76676535},  {2243942447u, 76676535},
};

// A seed's place: its cycle, the first seed on that cycle and the cycle's
// segment count.
struct place {
  const cycle* on;
  std::uint32_t first_seed;
  std::uint32_t segments;
};

place place_of(std::uint32_t seed) {
  std::uint32_t first = 1;
  for (const cycle& c : cycles) {
    const auto segments = static_cast<std::uint32_t>(c.length / segment_steps);
    if (seed < first + segments) return {&c, first, segments};
    first += segments;
  }
  return {nullptr, first, 0};
}

// A fixed bijection of the 32-bit integers that spreads small and
// consecutive seeds over the whole state space.
std::uint32_t scramble(std::uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

}  // namespace

std::uint32_t seed_state(std::uint32_t seed) {
  const place p = place_of(seed);
  if (p.on) return advance(p.on->start, (seed - p.first_seed) * segment_steps);
  // Walk the bijection's own cycle until it reaches a state on a long cycle.
  // Only 0 scrambles to 0, and seed 0 is refused, so the walk never sticks.
  std::uint32_t state = scramble(seed);
  while (!on_long_cycle(state)) state = scramble(state);
  return state;
}

segment_end end_of_segment(std::uint32_t seed) {
  const place p = place_of(seed);
  const std::uint32_t index = seed - p.first_seed;
  if (index + 1 < p.segments) return {segment_steps, seed + 1};
  return {p.on->length - index * segment_steps, p.first_seed};
}

}  // namespace sampler
