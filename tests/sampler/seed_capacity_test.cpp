// How many whole samples each disjoint seed's segment of 2^22 xorshift steps
// holds: worked out from the seeds' own words, for every seed from 1 to
// 1015. A sample takes a word for its component and one per coordinate, and
// a normal whose first word fails the Ziggurat's fast test takes the words
// its slow path reads besides. The fewest over the seeds for d = 1, 2 and 8
// are exact; for any d, every failing word's slow-path words summed bound
// the extra words from above (each slow path starts at a failing word of its
// own), which gives a floor of (2^22 - that sum) / (1 + d) samples. The
// README and help mixdraw quote these figures; the test checks them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <thread>
#include <vector>

#include "sampler/generator.h"
#include "sampler/seeds.h"

namespace {

using namespace sampler;

// Words beyond the segment that a sample or slow path straddling its end may
// read; no slow path reads nearly this many.
constexpr std::size_t margin = 4096;

struct array_words {
  const std::uint32_t* word;
  const std::uint32_t* end;
  std::uint32_t next() {
    if (word == end) throw std::runtime_error("a slow path read past the margin");
    return *word++;
  }
};

bool fails_fast_test(std::uint32_t w) { return magnitude(w) >= kn[w & 127]; }

// Words the slow path reads after the failing attempt at words[i].
std::size_t slow_path_words(const std::vector<std::uint32_t>& words, std::size_t i) {
  array_words rest{words.data() + i + 1, words.data() + words.size()};
  std::int32_t attempt = static_cast<std::int32_t>(words[i]), box = static_cast<std::int32_t>(words[i] & 127);
  ziggurat_slow_path(attempt, box, rest);
  return static_cast<std::size_t>(rest.word - (words.data() + i + 1));
}

// A word that fails the fast test, and the words its slow path reads after it.
struct failing_word {
  std::size_t at;
  std::size_t slow_path;
};

// Every failing word of a segment and of the words a sample straddling its
// end may read: about one word in fifty, so the walks below look only at
// these and step over the words between them in whole samples.
constexpr std::size_t walk_limit = segment_steps + margin / 2;
std::vector<failing_word> failing_words(const std::vector<std::uint32_t>& words) {
  std::vector<failing_word> failing;
  for (std::size_t i = 0; i < walk_limit; ++i)
    if (fails_fast_test(words[i])) failing.push_back({i, slow_path_words(words, i)});
  return failing;
}

// Whole d-dimensional samples within the first segment_steps words.
std::uint64_t whole_samples(const std::vector<failing_word>& failing, int d) {
  const std::size_t width = 1 + static_cast<std::size_t>(d);
  std::size_t used = 0, next = 0;  // failing[next]: the first failing word at or after `used`
  std::uint64_t samples = 0;
  const auto skip_to = [&](std::size_t word) {
    if (word >= walk_limit) throw std::runtime_error("a sample reads past the failing words listed");
    while (next < failing.size() && failing[next].at < word) ++next;
  };
  for (;;) {
    skip_to(used);
    // The samples before the one that holds the next failing word take
    // 1 + d words each.
    const std::size_t clean = next < failing.size() ? (failing[next].at - used) / width : (walk_limit - used) / width;
    const std::size_t fit = used <= segment_steps ? (segment_steps - used) / width : 0;
    if (fit < clean) return samples + fit;
    samples += clean;
    used += clean * width;
    // That sample word by word: the failing word may be its component's
    // uniform, or an attempt whose slow path moves the later ones.
    ++used;
    for (int r = 0; r < d; ++r) {
      const std::size_t attempt = used++;
      skip_to(attempt);
      if (next < failing.size() && failing[next].at == attempt) used += failing[next].slow_path;
    }
    if (used > segment_steps) return samples;
    ++samples;
  }
}

struct capacity {
  std::uint64_t samples[3];    // d = 1, 2, 8
  std::uint64_t clear_words;  // segment_steps less the bound on extra words
};
constexpr int dimensions[3] = {1, 2, 8};

capacity of_seed(std::uint32_t seed, std::vector<std::uint32_t>& words) {
  std::uint32_t state = seed_state(seed);
  for (std::uint32_t& word : words) word = state = next_state(state);
  const std::vector<failing_word> failing = failing_words(words);
  capacity c{};
  for (int k = 0; k < 3; ++k) c.samples[k] = whole_samples(failing, dimensions[k]);
  std::uint64_t extra = 0;
  for (const failing_word& f : failing)
    if (f.at < segment_steps) extra += f.slow_path;
  c.clear_words = segment_steps - extra;
  return c;
}

TEST(SeedCapacity, FewestSamplesOverTheDisjointSeedsAreTheQuotedFigures) {
  randnini();
  const unsigned threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  std::vector<capacity> fewest(threads, capacity{{~0ull, ~0ull, ~0ull}, ~0ull});
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t)
    workers.emplace_back([t, threads, &fewest] {
      std::vector<std::uint32_t> words(segment_steps + margin);
      for (std::uint32_t seed = 1 + t; seed <= disjoint_seeds; seed += threads) {
        const capacity c = of_seed(seed, words);
        for (int k = 0; k < 3; ++k) fewest[t].samples[k] = std::min(fewest[t].samples[k], c.samples[k]);
        fewest[t].clear_words = std::min(fewest[t].clear_words, c.clear_words);
      }
    });
  for (std::thread& worker : workers) worker.join();
  capacity overall = fewest[0];
  for (const capacity& c : fewest) {
    for (int k = 0; k < 3; ++k) overall.samples[k] = std::min(overall.samples[k], c.samples[k]);
    overall.clear_words = std::min(overall.clear_words, c.clear_words);
  }
  std::printf("fewest whole samples in a disjoint seed's segment: d = 1: %llu, d = 2: %llu, d = 8: %llu; "
              "any d: (%llu words) / (1 + d)\n",
              static_cast<unsigned long long>(overall.samples[0]), static_cast<unsigned long long>(overall.samples[1]),
              static_cast<unsigned long long>(overall.samples[2]), static_cast<unsigned long long>(overall.clear_words));
  for (int k = 0; k < 3; ++k)
    EXPECT_GE(overall.samples[k], overall.clear_words / (1 + dimensions[k])) << "the general bound fails for d = "
                                                                                << dimensions[k];
  // The figures README.md and help mixdraw quote.
  EXPECT_EQ(overall.samples[0], 2054542u);
  EXPECT_EQ(overall.samples[1], 1360450u);
  EXPECT_EQ(overall.samples[2], 449473u);
  EXPECT_EQ(overall.clear_words, 4020588u);
}

}  // namespace
