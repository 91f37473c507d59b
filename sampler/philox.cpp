#include "sampler/philox.h"

#include <algorithm>
#include <atomic>

// GCC and Clang on x86 compile every vector set, each function with its own
// target attribute, and the CPU chooses at run time: no -m flag is needed,
// and the same sources build for CMake, setup.py, the fuzzers and mingw-w64.
// MSVC on x86-64 has SSE2, which every such CPU runs.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define PHILOX_SSE2 1
#define PHILOX_AVX 1
#define PHILOX_TARGET(set) __attribute__((target(set)))
// Loops over rounds and vectors unrolled in full, so that every vector
// stays in a register.
#define PHILOX_UNROLL _Pragma("GCC unroll 10")
#elif defined(_M_X64)
#include <emmintrin.h>
#define PHILOX_SSE2 1
#define PHILOX_TARGET(set)
#define PHILOX_UNROLL
#endif

namespace sampler {
namespace {

// A maker writes `blocks` consecutive blocks of a substream's main stream
// from first_block on: word w of block l at out[4 * l + w].
using block_function = void (*)(philox_key key, std::uint32_t substream, std::uint64_t first_block,
                                std::uint32_t* out);
struct block_maker {
  block_function make;
  std::size_t blocks;
};
constexpr std::size_t most_blocks = 32;  // of any maker

void portable_block(philox_key key, std::uint32_t substream, std::uint64_t block, std::uint32_t* out) {
  const philox_counter words = philox4x32_10(main_counter(substream, block), key);
  std::copy(words.begin(), words.end(), out);
}

#ifdef PHILOX_SSE2
// Four blocks to a vector, two vectors side by side. Each multiply makes the
// 64-bit products of the even lanes, then of the odd lanes; their low and
// high halves are gathered back into lane order.
struct halves {
  __m128i lo, hi;
};

PHILOX_TARGET("sse2") inline halves multiply(__m128i x, __m128i factor) {
  const __m128i even = _mm_mul_epu32(x, factor);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(x, 32), factor);
  return {_mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                             _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0))),
          _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 3, 1)),
                             _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 3, 1)))};
}

PHILOX_TARGET("sse2") void sse2_blocks(philox_key key, std::uint32_t substream, std::uint64_t first_block,
                                       std::uint32_t* out) {
  constexpr int groups = 2;
  __m128i x0[groups], x1[groups], x2[groups], x3[groups];
  PHILOX_UNROLL
  for (int g = 0; g < groups; ++g) {
    const std::uint64_t b = first_block + 4 * g;
    // Each lane's own block number: a group may straddle a carry into the
    // high word.
    x0[g] = _mm_setr_epi32(static_cast<int>(static_cast<std::uint32_t>(b)),
                           static_cast<int>(static_cast<std::uint32_t>(b + 1)),
                           static_cast<int>(static_cast<std::uint32_t>(b + 2)),
                           static_cast<int>(static_cast<std::uint32_t>(b + 3)));
    x1[g] = _mm_setr_epi32(static_cast<int>(static_cast<std::uint32_t>(b >> 32)),
                           static_cast<int>(static_cast<std::uint32_t>((b + 1) >> 32)),
                           static_cast<int>(static_cast<std::uint32_t>((b + 2) >> 32)),
                           static_cast<int>(static_cast<std::uint32_t>((b + 3) >> 32)));
    x2[g] = _mm_set1_epi32(static_cast<int>(main_counter(substream, b)[2]));
    x3[g] = _mm_set1_epi32(static_cast<int>(main_counter(substream, b)[3]));
  }
  const __m128i m0 = _mm_set1_epi32(static_cast<int>(philox_multiplier0));
  const __m128i m1 = _mm_set1_epi32(static_cast<int>(philox_multiplier1));
  PHILOX_UNROLL
  for (int round = 0; round < 10; ++round) {
    if (round > 0) {
      key[0] += philox_weyl0;
      key[1] += philox_weyl1;
    }
    const __m128i k0 = _mm_set1_epi32(static_cast<int>(key[0]));
    const __m128i k1 = _mm_set1_epi32(static_cast<int>(key[1]));
    PHILOX_UNROLL
    for (int g = 0; g < groups; ++g) {
      const halves p0 = multiply(x0[g], m0);
      const halves p1 = multiply(x2[g], m1);
      x0[g] = _mm_xor_si128(_mm_xor_si128(p1.hi, x1[g]), k0);
      x1[g] = p1.lo;
      x2[g] = _mm_xor_si128(_mm_xor_si128(p0.hi, x3[g]), k1);
      x3[g] = p0.lo;
    }
  }
  // Back to block order.
  PHILOX_UNROLL
  for (int g = 0; g < groups; ++g) {
    const __m128i t0 = _mm_unpacklo_epi32(x0[g], x1[g]);
    const __m128i t1 = _mm_unpacklo_epi32(x2[g], x3[g]);
    const __m128i t2 = _mm_unpackhi_epi32(x0[g], x1[g]);
    const __m128i t3 = _mm_unpackhi_epi32(x2[g], x3[g]);
    __m128i* blocks = reinterpret_cast<__m128i*>(out + 16 * g);
    _mm_storeu_si128(blocks, _mm_unpacklo_epi64(t0, t1));
    _mm_storeu_si128(blocks + 1, _mm_unpackhi_epi64(t0, t1));
    _mm_storeu_si128(blocks + 2, _mm_unpacklo_epi64(t2, t3));
    _mm_storeu_si128(blocks + 3, _mm_unpackhi_epi64(t2, t3));
  }
}
#endif

#ifdef PHILOX_AVX
// The wide sets hold one block in each 64-bit lane, its counter word in the
// low half: the multiply takes exactly those halves, the 64-bit product's
// low half is the next round's odd word as it stands and its high half is a
// shift away, so no lane is ever shuffled until the words are stored. The
// high halves carry leftovers that no operation reads. Block numbers are
// 64-bit lanes too, so a carry into the counter's second word comes free.

PHILOX_TARGET("avx2") void avx2_blocks(philox_key key, std::uint32_t substream, std::uint64_t first_block,
                                       std::uint32_t* out) {
  // Four groups of four blocks: more than the 16 registers hold, but the few
  // spills cost less than the rounds' latency with fewer blocks in flight.
  constexpr int groups = 4;
  const philox_counter counter = main_counter(substream, 0);
  __m256i x0[groups], x1[groups], x2[groups], x3[groups];
  PHILOX_UNROLL
  for (int g = 0; g < groups; ++g) {
    const __m256i block = _mm256_add_epi64(_mm256_set1_epi64x(static_cast<long long>(first_block + 4 * g)),
                                           _mm256_setr_epi64x(0, 1, 2, 3));
    x0[g] = block;
    x1[g] = _mm256_srli_epi64(block, 32);
    x2[g] = _mm256_set1_epi64x(counter[2]);
    x3[g] = _mm256_set1_epi64x(counter[3]);
  }
  const __m256i m0 = _mm256_set1_epi64x(philox_multiplier0);
  const __m256i m1 = _mm256_set1_epi64x(philox_multiplier1);
  // The round keys are broadcast from memory as each round needs them: held
  // in registers, they would push more of the blocks out to the stack.
  std::uint64_t schedule[10][2];
  for (int round = 0; round < 10; ++round) {
    schedule[round][0] = key[0] + round * philox_weyl0;
    schedule[round][1] = key[1] + round * philox_weyl1;
  }
  PHILOX_UNROLL
  for (int round = 0; round < 10; ++round) {
    const __m256i k0 = _mm256_set1_epi64x(static_cast<long long>(schedule[round][0]));
    const __m256i k1 = _mm256_set1_epi64x(static_cast<long long>(schedule[round][1]));
    PHILOX_UNROLL
    for (int g = 0; g < groups; ++g) {
      const __m256i p0 = _mm256_mul_epu32(x0[g], m0);
      const __m256i p1 = _mm256_mul_epu32(x2[g], m1);
      x0[g] = _mm256_xor_si256(_mm256_srli_epi64(p1, 32), _mm256_xor_si256(x1[g], k0));
      x1[g] = p1;
      x2[g] = _mm256_xor_si256(_mm256_srli_epi64(p0, 32), _mm256_xor_si256(x3[g], k1));
      x3[g] = p0;
    }
  }
  PHILOX_UNROLL
  for (int g = 0; g < groups; ++g) {
    // Words 0 and 1, and 2 and 3, of each block as one 64-bit lane; then
    // blocks 0 and 2, and 1 and 3, as the halves of two vectors.
    const __m256i words01 = _mm256_blend_epi32(x0[g], _mm256_slli_epi64(x1[g], 32), 0xAA);
    const __m256i words23 = _mm256_blend_epi32(x2[g], _mm256_slli_epi64(x3[g], 32), 0xAA);
    const __m256i blocks02 = _mm256_unpacklo_epi64(words01, words23);
    const __m256i blocks13 = _mm256_unpackhi_epi64(words01, words23);
    __m256i* blocks = reinterpret_cast<__m256i*>(out + 16 * g);
    _mm256_storeu_si256(blocks, _mm256_permute2x128_si256(blocks02, blocks13, 0x20));
    _mm256_storeu_si256(blocks + 1, _mm256_permute2x128_si256(blocks02, blocks13, 0x31));
  }
}

// GCC 12's AVX-512 headers fill unused results from a variable they leave
// uninitialised on purpose, and then warn about it (GCC bug 105593).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
PHILOX_TARGET("avx512f") void avx512_blocks(philox_key key, std::uint32_t substream, std::uint64_t first_block,
                                            std::uint32_t* out) {
  constexpr int groups = 4;  // of eight blocks
  const philox_counter counter = main_counter(substream, 0);
  __m512i x0[groups], x1[groups], x2[groups], x3[groups];
  PHILOX_UNROLL
  for (int g = 0; g < groups; ++g) {
    const __m512i block = _mm512_add_epi64(_mm512_set1_epi64(static_cast<long long>(first_block + 8 * g)),
                                           _mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7));
    x0[g] = block;
    x1[g] = _mm512_srli_epi64(block, 32);
    x2[g] = _mm512_set1_epi64(counter[2]);
    x3[g] = _mm512_set1_epi64(counter[3]);
  }
  const __m512i m0 = _mm512_set1_epi64(philox_multiplier0);
  const __m512i m1 = _mm512_set1_epi64(philox_multiplier1);
  constexpr int exclusive_or3 = 0x96;  // the truth table of a ^ b ^ c
  PHILOX_UNROLL
  for (int round = 0; round < 10; ++round) {
    if (round > 0) {
      key[0] += philox_weyl0;
      key[1] += philox_weyl1;
    }
    const __m512i k0 = _mm512_set1_epi64(key[0]);
    const __m512i k1 = _mm512_set1_epi64(key[1]);
    PHILOX_UNROLL
    for (int g = 0; g < groups; ++g) {
      const __m512i p0 = _mm512_mul_epu32(x0[g], m0);
      const __m512i p1 = _mm512_mul_epu32(x2[g], m1);
      x0[g] = _mm512_ternarylogic_epi64(_mm512_srli_epi64(p1, 32), x1[g], k0, exclusive_or3);
      x1[g] = p1;
      x2[g] = _mm512_ternarylogic_epi64(_mm512_srli_epi64(p0, 32), x3[g], k1, exclusive_or3);
      x3[g] = p0;
    }
  }
  // Words 0 and 1, and 2 and 3, of each block as one 64-bit lane; then the
  // lanes of the two interleaved: blocks 0 to 3, and 4 to 7.
  const __m512i first_half = _mm512_setr_epi64(0, 8, 1, 9, 2, 10, 3, 11);
  const __m512i second_half = _mm512_setr_epi64(4, 12, 5, 13, 6, 14, 7, 15);
  constexpr __mmask16 odd_words = 0xAAAA;
  PHILOX_UNROLL
  for (int g = 0; g < groups; ++g) {
    const __m512i words01 = _mm512_mask_blend_epi32(odd_words, x0[g], _mm512_slli_epi64(x1[g], 32));
    const __m512i words23 = _mm512_mask_blend_epi32(odd_words, x2[g], _mm512_slli_epi64(x3[g], 32));
    _mm512_storeu_si512(out + 32 * g, _mm512_permutex2var_epi64(words01, first_half, words23));
    _mm512_storeu_si512(out + 32 * g + 16, _mm512_permutex2var_epi64(words01, second_half, words23));
  }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

block_maker maker_for(philox_instruction_set set) {
  switch (set) {
#ifdef PHILOX_SSE2
    case philox_instruction_set::sse2: return {sse2_blocks, 8};
#endif
#ifdef PHILOX_AVX
    case philox_instruction_set::avx2: return {avx2_blocks, 16};
    case philox_instruction_set::avx512: return {avx512_blocks, 32};
#endif
    default: return {portable_block, 1};
  }
}

philox_instruction_set widest_on_this_cpu() {
  for (philox_instruction_set set :
       {philox_instruction_set::avx512, philox_instruction_set::avx2, philox_instruction_set::sse2})
    if (philox_runs_on_this_cpu(set)) return set;
  return philox_instruction_set::portable;
}

std::atomic<philox_instruction_set>& chosen_set() {
  static std::atomic<philox_instruction_set> set{widest_on_this_cpu()};
  return set;
}

}  // namespace

bool philox_runs_on_this_cpu(philox_instruction_set set) {
  switch (set) {
    case philox_instruction_set::portable: return true;
#if defined(PHILOX_AVX)
    // The builtins ask the CPU, and check that the system saves its wide
    // registers too.
    case philox_instruction_set::sse2: return __builtin_cpu_init(), __builtin_cpu_supports("sse2");
    case philox_instruction_set::avx2: return __builtin_cpu_init(), __builtin_cpu_supports("avx2");
    case philox_instruction_set::avx512: return __builtin_cpu_init(), __builtin_cpu_supports("avx512f");
#elif defined(PHILOX_SSE2)
    case philox_instruction_set::sse2: return true;
#endif
    default: return false;
  }
}

philox_instruction_set philox_instruction_set_in_use() { return chosen_set().load(std::memory_order_relaxed); }

bool use_philox_instruction_set(philox_instruction_set set) {
  if (!philox_runs_on_this_cpu(set)) return false;
  chosen_set().store(set, std::memory_order_relaxed);
  return true;
}

void philox_stream_words(philox_key key, std::uint32_t substream, std::uint64_t first_word, std::size_t count,
                         std::uint32_t* out) {
  const block_maker maker = maker_for(philox_instruction_set_in_use());
  const std::size_t words_per_make = 4 * maker.blocks;
  std::uint64_t block = first_word / 4;
  std::size_t skip = static_cast<std::size_t>(first_word % 4);
  while (count > 0) {
    if (skip == 0 && count >= words_per_make) {
      maker.make(key, substream, block, out);
      out += words_per_make;
      count -= words_per_make;
    } else {
      // A ragged start or end: the blocks made aside, the words wanted copied.
      std::uint32_t words[4 * most_blocks];
      maker.make(key, substream, block, words);
      const std::size_t taken = std::min(count, words_per_make - skip);
      out = std::copy_n(words + skip, taken, out);
      count -= taken;
      skip = 0;
    }
    block += maker.blocks;
  }
}

}  // namespace sampler
