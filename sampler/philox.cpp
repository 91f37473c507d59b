#include "sampler/philox.h"

namespace sampler {

void philox_stream_words(philox_key key, std::uint64_t first_word, std::size_t count, std::uint32_t* out) {
  std::uint64_t block = first_word / 4;
  std::size_t skip = static_cast<std::size_t>(first_word % 4);
  // Whole blocks in a loop of independent iterations, which compilers
  // vectorise; the ragged ends word by word.
  while (count > 0) {
    if (skip == 0 && count >= 4) {
      const std::size_t whole = count / 4;
      for (std::size_t n = 0; n < whole; ++n) {
        const std::uint64_t b = block + n;
        const philox_counter words =
            philox4x32_10({static_cast<std::uint32_t>(b), static_cast<std::uint32_t>(b >> 32), 0u, 0u}, key);
        for (int w = 0; w < 4; ++w) out[4 * n + w] = words[w];
      }
      block += whole;
      out += 4 * whole;
      count -= 4 * whole;
      continue;
    }
    const philox_counter words =
        philox4x32_10({static_cast<std::uint32_t>(block), static_cast<std::uint32_t>(block >> 32), 0u, 0u}, key);
    for (std::size_t w = skip; w < 4 && count > 0; ++w, --count) *out++ = words[w];
    skip = 0;
    ++block;
  }
}

}  // namespace sampler
