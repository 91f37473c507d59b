// Philox4x32-10, the counter-based generator of Salmon, Moraes, Dror and
// Shaw ("Parallel random numbers: as easy as 1, 2, 3", SC 2011): a keyed
// bijection of 128-bit counters, so any block of the stream is computed
// from its position alone, in any order, on any thread.
#ifndef SAMPLER_PHILOX_H
#define SAMPLER_PHILOX_H

#include <array>
#include <cstddef>
#include <cstdint>

namespace sampler {

using philox_counter = std::array<std::uint32_t, 4>;
using philox_key = std::array<std::uint32_t, 2>;

constexpr std::uint32_t philox_multiplier0 = 0xD2511F53u, philox_multiplier1 = 0xCD9E8D57u;
constexpr std::uint32_t philox_weyl0 = 0x9E3779B9u, philox_weyl1 = 0xBB67AE85u;

// Ten rounds; the key grows by the Weyl constants between rounds.
inline philox_counter philox4x32_10(philox_counter x, philox_key key) {
  for (int round = 0; round < 10; ++round) {
    if (round > 0) {
      key[0] += philox_weyl0;
      key[1] += philox_weyl1;
    }
    const std::uint64_t product0 = std::uint64_t{philox_multiplier0} * x[0];
    const std::uint64_t product1 = std::uint64_t{philox_multiplier1} * x[2];
    x = {static_cast<std::uint32_t>(product1 >> 32) ^ x[1] ^ key[0], static_cast<std::uint32_t>(product1),
         static_cast<std::uint32_t>(product0 >> 32) ^ x[3] ^ key[1], static_cast<std::uint32_t>(product0)};
  }
  return x;
}

// Substreams 0 to largest_substream of one key: substream j owns the counters
// whose last word is 2j (its main stream) or 2j + 1 (its side streams), so no
// two substreams, and no main and side stream, share a block. Substream 0 is
// the stream a seed has always given.
constexpr std::uint32_t largest_substream = 0x7fffffffu;

// Block b of substream j's main stream, and block b of the side stream of
// its main-stream word `position`.
constexpr philox_counter main_counter(std::uint32_t substream, std::uint64_t b) {
  return {static_cast<std::uint32_t>(b), static_cast<std::uint32_t>(b >> 32), 0u, 2 * substream};
}
constexpr philox_counter side_counter(std::uint32_t substream, std::uint64_t position, std::uint32_t b) {
  return {static_cast<std::uint32_t>(position), static_cast<std::uint32_t>(position >> 32), b, 2 * substream + 1};
}

// The words of substream j's main stream: block b is the counter
// main_counter(j, b), its four words in order. Writes words
// first_word ... first_word + count - 1 to `out`.
void philox_stream_words(philox_key key, std::uint32_t substream, std::uint64_t first_word, std::size_t count,
                         std::uint32_t* out);

// The instruction sets philox_stream_words can make its blocks with, each
// wider than the one before; all give the same words. `portable` is plain
// C++, one block at a time.
enum class philox_instruction_set { portable, sse2, avx2, avx512 };

// Whether this build and this CPU can run `set`.
bool philox_runs_on_this_cpu(philox_instruction_set set);

// The set in use: the widest this CPU runs, unless use_philox_instruction_set
// chose another.
philox_instruction_set philox_instruction_set_in_use();

// Makes every later philox_stream_words call (on any thread) use `set`, so
// that tests and benchmarks can compare the sets. Returns false, changing
// nothing, where this build or CPU cannot run it.
bool use_philox_instruction_set(philox_instruction_set set);

// Further words for the Ziggurat's slow path after the attempt at main-stream
// word `position` of substream j: block b of the side stream is
// side_counter(j, position, b), which no main-stream block and no other
// position's side stream shares. So every normal's bits stay fixed by its
// position.
class philox_side_stream {
 public:
  philox_side_stream(philox_key key, std::uint32_t substream, std::uint64_t position)
      : key_(key), substream_(substream), position_(position) {}
  std::uint32_t next() {
    if (used_ == 4) {
      block_ = philox4x32_10(side_counter(substream_, position_, blocks_++), key_);
      used_ = 0;
    }
    return block_[used_++];
  }

 private:
  philox_key key_;
  std::uint32_t substream_;
  std::uint64_t position_;
  std::uint32_t blocks_ = 0;
  int used_ = 4;
  philox_counter block_{};
};

}  // namespace sampler

#endif
