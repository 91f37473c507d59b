#include "sampler/philox.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace sampler {
namespace {

constexpr std::size_t lanes = 8;  // blocks made at once

#if defined(__SSE2__) || defined(_M_X64)
// Four blocks to a vector, two vectors side by side. Each multiply makes the
// 64-bit products of the even lanes, then of the odd lanes; their low and
// high halves are gathered back into lane order.
struct halves {
  __m128i lo, hi;
};

inline halves multiply(__m128i x, __m128i factor) {
  const __m128i even = _mm_mul_epu32(x, factor);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(x, 32), factor);
  return {_mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                             _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0))),
          _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 3, 1)),
                             _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 3, 1)))};
}

void lane_blocks(philox_key key, std::uint32_t substream, std::uint64_t first_block, std::uint32_t* out) {
  constexpr int groups = lanes / 4;
  __m128i x0[groups], x1[groups], x2[groups], x3[groups];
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
  const __m128i m0 = _mm_set1_epi32(static_cast<int>(0xD2511F53u));
  const __m128i m1 = _mm_set1_epi32(static_cast<int>(0xCD9E8D57u));
  for (int round = 0; round < 10; ++round) {
    if (round > 0) {
      key[0] += 0x9E3779B9u;
      key[1] += 0xBB67AE85u;
    }
    const __m128i k0 = _mm_set1_epi32(static_cast<int>(key[0]));
    const __m128i k1 = _mm_set1_epi32(static_cast<int>(key[1]));
    for (int g = 0; g < groups; ++g) {
      const halves p0 = multiply(x0[g], m0);
      const halves p1 = multiply(x2[g], m1);
      x0[g] = _mm_xor_si128(_mm_xor_si128(p1.hi, x1[g]), k0);
      x1[g] = p1.lo;
      x2[g] = _mm_xor_si128(_mm_xor_si128(p0.hi, x3[g]), k1);
      x3[g] = p0.lo;
    }
  }
  // Back to block order: word w of block l at out[4 * l + w].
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
#else
void lane_blocks(philox_key key, std::uint32_t substream, std::uint64_t first_block, std::uint32_t* out) {
  for (std::size_t l = 0; l < lanes; ++l) {
    const philox_counter words = philox4x32_10(main_counter(substream, first_block + l), key);
    for (int w = 0; w < 4; ++w) out[4 * l + w] = words[w];
  }
}
#endif

}  // namespace

void philox_stream_words(philox_key key, std::uint32_t substream, std::uint64_t first_word, std::size_t count,
                         std::uint32_t* out) {
  std::uint64_t block = first_word / 4;
  std::size_t skip = static_cast<std::size_t>(first_word % 4);
  while (count > 0) {
    if (skip == 0 && count >= 4 * lanes) {
      lane_blocks(key, substream, block, out);
      block += lanes;
      out += 4 * lanes;
      count -= 4 * lanes;
      continue;
    }
    // The ragged ends word by word.
    const philox_counter words = philox4x32_10(main_counter(substream, block), key);
    for (std::size_t w = skip; w < 4 && count > 0; ++w, --count) *out++ = words[w];
    skip = 0;
    ++block;
  }
}

}  // namespace sampler
