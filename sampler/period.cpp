#include "sampler/period.h"

#include <array>

#include "sampler/generator.h"

namespace sampler {
namespace {

// A linear map of 32-bit states: column b is the image of bit b.
using bit_matrix = std::array<std::uint32_t, 32>;

std::uint32_t apply(const bit_matrix& map, std::uint32_t state) {
  std::uint32_t image = 0;
  for (int b = 0; b < 32; ++b) image ^= map[b] & (0u - ((state >> b) & 1u));
  return image;
}

bit_matrix compose(const bit_matrix& outer, const bit_matrix& inner) {
  bit_matrix product;
  for (int b = 0; b < 32; ++b) product[b] = apply(outer, inner[b]);
  return product;
}

// step_powers[k] advances a state by 2^k steps; 2^29 exceeds every period.
struct jump_tables {
  std::array<bit_matrix, 29> step_powers;
  bit_matrix by_2340;    // 4 * 585: a state recurs after it iff it has no part of period 131071
  bit_matrix by_524284;  // 4 * 131071: a state recurs after it iff it has no part of period 585
};

bit_matrix power(const jump_tables& tables, std::uint64_t steps) {
  bit_matrix result;
  for (int b = 0; b < 32; ++b) result[b] = 1u << b;
  for (std::size_t k = 0; steps != 0; ++k, steps >>= 1)
    if (steps & 1) result = compose(tables.step_powers[k], result);
  return result;
}

const jump_tables& tables() {
  static const jump_tables built = [] {
    jump_tables t;
    for (int b = 0; b < 32; ++b) t.step_powers[0][b] = next_state(1u << b);
    for (std::size_t k = 1; k < t.step_powers.size(); ++k)
      t.step_powers[k] = compose(t.step_powers[k - 1], t.step_powers[k - 1]);
    t.by_2340 = power(t, 2340);
    t.by_524284 = power(t, 524284);
    return t;
  }();
  return built;
}

}  // namespace

std::uint32_t advance(std::uint32_t state, std::uint64_t steps) {
  const jump_tables& t = tables();
  for (std::size_t k = 0; steps != 0; ++k, steps >>= 1)
    if (steps & 1) state = apply(t.step_powers[k], state);
  return state;
}

std::uint64_t state_period(std::uint32_t state) {
  // The period is the least divisor of longest_cycle after which the state
  // recurs: strike out prime factors while the state still recurs without them.
  std::uint64_t period = longest_cycle;
  for (std::uint64_t prime : {2u, 3u, 5u, 13u, 131071u}) {
    while (period % prime == 0 && advance(state, period / prime) == state) period /= prime;
  }
  return period;
}

bool on_long_cycle(std::uint32_t state) {
  const jump_tables& t = tables();
  return apply(t.by_2340, state) != state && apply(t.by_524284, state) != state;
}

}  // namespace sampler
