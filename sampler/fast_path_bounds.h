// The Ziggurat's fast-path test |hz| < kn[box] as one unsigned comparison,
// for a draw loop that reads its words from memory and has a few
// instructions a normal to spare.
#ifndef SAMPLER_FAST_PATH_BOUNDS_H
#define SAMPLER_FAST_PATH_BOUNDS_H

#include <cstdint>

#include "sampler/generator.h"

namespace sampler {

// For kn >= 1, hz + (kn - 1) < 2 kn - 1, taken modulo 2^32, holds exactly
// when -kn < hz < kn: since kn < 2^31, a word below -kn wraps to at least
// 2^31 + kn - 1 >= 2 kn - 1, and one at kn or above reaches at most
// 2^32 - 3 without wrapping. A box with kn = 0 gets bounds (0, 0), which no
// word passes. Built from the tables as they stand (randnini first).
class fast_path_bounds {
 public:
  fast_path_bounds() {
    for (int box = 0; box < 128; ++box) {
      offset_[box] = kn[box] == 0 ? 0 : kn[box] - 1;
      span_[box] = kn[box] == 0 ? 0 : 2 * kn[box] - 1;
    }
  }
  // Whether magnitude(word) < kn[box], box being word & 127.
  bool accepts(std::uint32_t word, std::uint32_t box) const { return word + offset_[box] < span_[box]; }

 private:
  std::uint32_t offset_[128];
  std::uint32_t span_[128];
};

}  // namespace sampler

#endif
