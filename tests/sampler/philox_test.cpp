#include "sampler/philox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "sampler/draw.h"
#include "sampler/fast_path_bounds.h"
#include "sampler/generator.h"

namespace {

using namespace sampler;

// The published known answers of Philox4x32-10 (counter, key, result).
TEST(Philox, PublishedKnownAnswers) {
  struct Case {
    philox_counter counter;
    philox_key key;
    philox_counter expected;
  };
  const Case cases[] = {
      {{0, 0, 0, 0}, {0, 0}, {0x6627e8d5, 0xe169c58d, 0xbc57ac4c, 0x9b00dbd8}},
      {{0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff},
       {0xffffffff, 0xffffffff},
       {0x408f276d, 0x41c83b0e, 0xa20bc7c6, 0x6d5451fd}},
      {{0x243f6a88, 0x85a308d3, 0x13198a2e, 0x03707344},
       {0xa4093822, 0x299f31d0},
       {0xd16cfe09, 0x94fdcceb, 0x5001e420, 0x24126ea1}},
  };
  for (const Case& c : cases) EXPECT_EQ(philox4x32_10(c.counter, c.key), c.expected);
}

constexpr philox_instruction_set every_instruction_set[] = {
    philox_instruction_set::portable, philox_instruction_set::sse2, philox_instruction_set::avx2,
    philox_instruction_set::avx512};

const char* name_of(philox_instruction_set set) {
  switch (set) {
    case philox_instruction_set::portable: return "portable";
    case philox_instruction_set::sse2: return "sse2";
    case philox_instruction_set::avx2: return "avx2";
    case philox_instruction_set::avx512: return "avx512";
  }
  return "?";
}

// Calls body(set) with each instruction set this CPU runs in use, portable
// first, then puts back the one that was.
template <typename Body>
void with_each_instruction_set(Body body) {
  const philox_instruction_set in_use = philox_instruction_set_in_use();
  for (philox_instruction_set set : every_instruction_set) {
    if (!use_philox_instruction_set(set)) continue;
    SCOPED_TRACE(name_of(set));
    body(set);
  }
  use_philox_instruction_set(in_use);
}

// The widest set this CPU runs is the one in use; one it cannot run is
// refused and changes nothing.
TEST(Philox, UsesTheWidestInstructionSetThisCpuRuns) {
  const philox_instruction_set in_use = philox_instruction_set_in_use();
  std::string runs;
  for (philox_instruction_set set : every_instruction_set) {
    if (!philox_runs_on_this_cpu(set)) {
      EXPECT_FALSE(use_philox_instruction_set(set)) << name_of(set);
      EXPECT_EQ(philox_instruction_set_in_use(), in_use) << name_of(set);
      continue;
    }
    runs += std::string(" ") + name_of(set);
    EXPECT_LE(set, in_use) << name_of(set);
  }
  EXPECT_TRUE(philox_runs_on_this_cpu(philox_instruction_set::portable));
#if defined(__x86_64__) || defined(_M_X64)
  EXPECT_TRUE(philox_runs_on_this_cpu(philox_instruction_set::sse2));
#endif
  RecordProperty("instruction_sets", runs);
}

// Any stretch of the main stream, however it meets the block edges, holds
// the words of the blocks at those positions, in every instruction set:
// short stretches and ragged ends come from blocks made aside, long ones
// straight from the widest blocks. The stretches start just before a carry
// into the counter's second word, so a vector's lanes straddle it.
// Substream j's main stream is the counters (b mod 2^32, b / 2^32, 0, 2j):
// substream 0 is the stream seeds have always given.
TEST(Philox, StreamWordsFollowTheBlocksAtAnyOffset) {
  const philox_key key{0x12345678u, 9u};
  for (std::uint64_t first_block : {(std::uint64_t{1} << 32) - 2, (std::uint64_t{3} << 32) - 37})
    for (std::uint32_t substream : {0u, 1u, 9999u, largest_substream}) {
      std::vector<std::uint32_t> expected;
      for (std::uint64_t b = first_block; b < first_block + 200; ++b) {
        const philox_counter words = philox4x32_10(
            {static_cast<std::uint32_t>(b), static_cast<std::uint32_t>(b >> 32), 0, 2 * substream}, key);
        expected.insert(expected.end(), words.begin(), words.end());
      }
      with_each_instruction_set([&](philox_instruction_set) {
        for (std::uint64_t offset : {0, 1, 2, 3, 5, 10, 33, 127})
          for (std::size_t count : {0, 1, 3, 4, 7, 16, 21, 32, 33, 64, 100, 127, 128, 129, 149, 255, 256, 300, 517}) {
            std::vector<std::uint32_t> words(count);
            philox_stream_words(key, substream, 4 * first_block + offset, count, words.data());
            EXPECT_TRUE(std::equal(words.begin(), words.end(), expected.begin() + offset))
                << first_block << " " << substream << " " << offset << " " << count;
          }
      });
    }
}

TEST(Philox, SideStreamsAreTheirOwnCounters) {
  const philox_key key{7u, 0u};
  for (std::uint32_t substream : {0u, 3u, largest_substream}) {
    philox_side_stream side(key, substream, 0x100000002ull);
    for (std::uint32_t b = 0; b < 3; ++b) {
      const philox_counter words = philox4x32_10({2u, 1u, b, 2 * substream + 1}, key);
      for (std::uint32_t word : words) EXPECT_EQ(side.next(), word) << substream;
    }
  }
}

// A study of 10,000 replicates, replicate j on substream j of one key,
// shares no counter: a main-stream counter of substream j ends in the word
// 2j and a side-stream counter in 2j + 1, whatever its other words, so
// counters of different substreams or kinds differ in that word. Checked
// for every replicate, with blocks and positions at both ends of their range.
TEST(Philox, TenThousandSubstreamsShareNoCounter) {
  constexpr std::uint32_t replicates = 10000;
  std::set<std::uint32_t> last_words;
  for (std::uint32_t j = 0; j < replicates; ++j) {
    const std::uint32_t main_word = main_counter(j, 0)[3], side_word = side_counter(j, 0, 0)[3];
    for (std::uint64_t block : {std::uint64_t{0}, std::uint64_t{1} << 40, ~std::uint64_t{0}}) {
      ASSERT_EQ(main_counter(j, block)[3], main_word);
      ASSERT_EQ(main_counter(j, block)[2], 0u);
      ASSERT_EQ(side_counter(j, block, 0xffffffffu)[3], side_word);
    }
    EXPECT_TRUE(last_words.insert(main_word).second) << j;
    EXPECT_TRUE(last_words.insert(side_word).second) << j;
  }
  EXPECT_EQ(last_words.size(), 2u * replicates);
  // The largest substream still has words of its own.
  EXPECT_EQ(side_counter(largest_substream, 0, 0)[3], 0xffffffffu);
  EXPECT_EQ(main_counter(largest_substream, 0)[3], 0xfffffffeu);
}

// The Philox draw's one-comparison fast-path test agrees with |hz| < kn[box]
// on every word within 256 of a threshold (either sign), of 0 and of the
// ends of the range: box 1, whose kn is 0, included.
TEST(PhiloxDraw, FastPathBoundsAgreeWithTheThresholds) {
  randnini();
  const fast_path_bounds bounds;
  std::vector<std::int64_t> centres{0, INT32_MIN + 256, INT32_MAX - 256};
  for (std::uint32_t threshold : kn) {
    centres.push_back(threshold);
    centres.push_back(-static_cast<std::int64_t>(threshold));
  }
  int accepted = 0, rejected = 0;
  for (std::int64_t centre : centres)
    for (std::int64_t hz = std::max<std::int64_t>(INT32_MIN, centre - 256);
         hz <= std::min<std::int64_t>(INT32_MAX, centre + 256); ++hz) {
      const std::uint32_t word = static_cast<std::uint32_t>(static_cast<std::int32_t>(hz));
      const bool expected = magnitude(word) < kn[word & 127];
      ASSERT_EQ(bounds.accepts(word, word & 127), expected) << hz;
      ++(expected ? accepted : rejected);
    }
  EXPECT_GT(accepted, 0);
  EXPECT_GT(rejected, 0);
}

struct Problem {
  int d, M, N, c, e;
  std::vector<double> mu, sigma, p;
  Problem(int d_, int M_, int N_, int c_, int e_) : d(d_), M(M_), N(N_), c(c_), e(e_) {
    for (int k = 0; k < M * c; ++k) {
      for (int r = 0; r < d; ++r) mu.push_back(k + 0.25 * r);
      for (int r = 0; r < d; ++r)
        for (int s = 0; s < d; ++s) sigma.push_back(r == s ? 1.0 + k : 0.3);
      p.push_back(1.0 / M);
    }
  }
};

struct Result {
  std::vector<double> samples, components;
};

Result draw(const Problem& pb, int N, std::uint64_t first_word, int threads, philox_key key = {42u, 0u},
            std::uint32_t substream = 0) {
  Result out{std::vector<double>(static_cast<std::size_t>(pb.d) * N * pb.c * pb.e),
             std::vector<double>(static_cast<std::size_t>(N) * pb.c * pb.e)};
  std::vector<double> factor(static_cast<std::size_t>(pb.d) * pb.d * pb.M * pb.c);
  draw_request request = draw_request::packed(pb.mu.data(), pb.sigma.data(), pb.p.data(), pb.d, pb.M, N, pb.c, pb.e);
  request.samples = out.samples.data();
  request.components = out.components.data();
  request.factor = factor.data();
  mixdraw_philox(request, key, substream, first_word, threads);
  return out;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// Threads split a grid mid-mixture; the bits are those of one thread.
TEST(PhiloxDraw, AnyNumberOfThreadsGivesTheSameBits) {
  randnini();
  for (int d : {1, 3, 9}) {
    SCOPED_TRACE(d);
    const Problem pb(d, 3, 20011, 3, 2);
    const Result one = draw(pb, pb.N, 5, 1);
    for (int threads : {2, 7}) {
      const Result many = draw(pb, pb.N, 5, threads);
      EXPECT_TRUE(same_bits(many.samples, one.samples)) << threads;
      EXPECT_TRUE(same_bits(many.components, one.components)) << threads;
    }
  }
}

// Every instruction set draws the same bits, slow paths and mixtures that
// end mid-batch included, and the products formed a column at a time where
// vectors hold a column (d = 4, 8) as row by row elsewhere. A block that is
// not positive definite gives NaN rows alike.
TEST(PhiloxDraw, EveryInstructionSetGivesTheSameBits) {
  randnini();
  for (int d : {2, 4, 8, 9})
    for (bool positive_definite : {true, false}) {
      SCOPED_TRACE(d);
      SCOPED_TRACE(positive_definite);
      Problem pb(d, 4, 3001, 2, 1);
      if (!positive_definite)
        pb.sigma[static_cast<std::size_t>(d) * d * 5 + d + 1] = -1.0;  // block 5, its second pivot
      Result portable;
      with_each_instruction_set([&](philox_instruction_set set) {
        const Result r = draw(pb, pb.N, 7, 1);
        if (set == philox_instruction_set::portable) {
          portable = r;
          return;
        }
        EXPECT_TRUE(same_bits(r.samples, portable.samples));
        EXPECT_TRUE(same_bits(r.components, portable.components));
      });
      EXPECT_EQ(std::any_of(portable.samples.begin(), portable.samples.end(), [](double x) { return std::isnan(x); }),
                !positive_definite);
    }
}

// A draw split into calls, each continuing at the word where the last ended,
// gives the bits of one call.
TEST(PhiloxDraw, SplitDrawGivesTheSameBits) {
  randnini();
  const Problem pb(2, 3, 60000, 1, 1);
  const Result whole = draw(pb, pb.N, 0, 1);
  Result parts;
  std::uint64_t word = 0;
  for (int count : {1, 999, 17000, 42000}) {
    const Result part = draw(pb, count, word, 2);
    parts.samples.insert(parts.samples.end(), part.samples.begin(), part.samples.end());
    parts.components.insert(parts.components.end(), part.components.begin(), part.components.end());
    word += static_cast<std::uint64_t>(count) * (1 + pb.d);
  }
  EXPECT_TRUE(same_bits(parts.samples, whole.samples));
  EXPECT_TRUE(same_bits(parts.components, whole.components));
}

// The words feed the same uniform and Ziggurat operations as the xorshift
// stream: a 1-D draw of one standard component is the normals themselves.
TEST(PhiloxDraw, SamplesComeFromTheirWordsThroughTheSameOperations) {
  randnini();
  const philox_key key{3u, 4u};
  const Problem pb(1, 2, 2000, 1, 1);
  const Result r = draw(pb, pb.N, 8, 1, key);
  std::vector<std::uint32_t> words(2 * pb.N);
  philox_stream_words(key, 0, 8, words.size(), words.data());
  int slow = 0;
  for (int i = 0; i < pb.N; ++i) {
    const double u = uniform_from(words[2 * i]);
    const int t = u <= 0.5 ? 1 : 2;
    EXPECT_EQ(r.components[i], t);
    const std::uint32_t w = words[2 * i + 1];
    double z;
    if (magnitude(w) < kn[w & 127]) {
      z = static_cast<std::int32_t>(w) * wn[w & 127];
    } else {
      ++slow;
      philox_side_stream side(key, 0, 8 + 2 * i + 1);
      std::int32_t attempt = static_cast<std::int32_t>(w), box = static_cast<std::int32_t>(w & 127);
      z = ziggurat_slow_path(attempt, box, side);
    }
    const double sd = std::sqrt(t == 1 ? 1.0 : 2.0);  // the factor of variance 1 + k
    EXPECT_EQ(r.samples[i], sd * z + (t - 1)) << i;
  }
  EXPECT_GT(slow, 0);  // the slow path was taken and checked too
}

}  // namespace
