#include "sampler/stream.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <ctime>
#include <random>
#include <thread>
#include <utility>

#include "sampler/draw.h"
#include "sampler/generator.h"
#include "sampler/seeds.h"
#include "sampler/step_count.h"

namespace mixdraw_stream {

const refusal usage{"mixdraw:usage",
                    "Use mixdraw('seed', s) with s an integer from 1 to 2^32 - 1, 'shuffle' or a state saved by "
                    "mixdraw('state'), or saved = mixdraw('state')"};
const refusal last_state_usage{"mixdraw:usage", "Use saved = mixdraw('laststate')"};
const refusal zero_seed{"mixdraw:zeroSeed",
                        "Seed 0 is refused: the generator's state 0 repeats itself forever (every uniform is 0.5, "
                        "every normal 0.0)"};
const refusal saved_state{"mixdraw:savedState",
                          "A saved state must be the struct that mixdraw('state') returns, with fields state and "
                          "clock"};
const refusal substream_usage{"mixdraw:substreamUsage",
                              "Use mixdraw('seed', s, 'substream', j) with s an integer from 1 to 2^32 - 1 and j an "
                              "integer from 0 to 2^31 - 1, with the Philox generator chosen first: "
                              "mixdraw('generator', 'philox')"};
const refusal generator_usage{"mixdraw:generatorUsage",
                              "Use mixdraw('generator', g) with g 'xorshift' or 'philox', or g = mixdraw('generator')"};
const refusal threads_usage{"mixdraw:threadsUsage",
                            "Use mixdraw('threads', n) with n an integer from 1 to 256, or n = mixdraw('threads')"};
const refusal stream_exhausted{"mixdraw:streamExhausted",
                                "This draw would run past the last position of the Philox substream (2^64 - 1), "
                                "where its words would start again from the beginning: seed another substream, "
                                "mixdraw('seed', s, 'substream', j)"};
const refusal unknown_control{"mixdraw:unknownControl",
                              "A text first input must be a control word: 'seed', 'state', 'laststate', 'generator' "
                              "or 'threads'"};

namespace {

constexpr const char* generator_names[] = {"xorshift", "philox"};
constexpr int most_threads = 256;

int machine_threads() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : static_cast<int>(std::min<unsigned>(cores, most_threads));
}

// An integer from 0 to `largest` held in a double.
bool whole(double value, double largest, std::uint32_t& word) {
  if (!(value >= 0.0 && value <= largest && value == std::floor(value))) return false;
  word = static_cast<std::uint32_t>(value);
  return true;
}
constexpr double largest_word = 4294967295.0;

bool scalar_word(const field& f, std::uint32_t& word, double largest = largest_word) {
  return f.is == field::kind::real && f.values.size() == 1 && !f.logical && whole(f.values[0], largest, word);
}

bool read_philox(const field& f, state& s) {
  if (f.is != field::kind::real || !f.double_class || f.logical || f.values.size() != 4) return false;
  std::uint32_t words[4];
  for (int k = 0; k < 4; ++k)
    if (!whole(f.values[k], largest_word, words[k])) return false;
  s.key = {words[0], words[1]};
  s.position = words[2] | std::uint64_t{words[3]} << 32;
  return true;
}

// 0 or 1, logical or numeric: NaN, 2 or -1 would otherwise read as "on".
bool read_flag(const field& f, bool& flag) {
  if (f.is != field::kind::real || f.values.size() != 1 || !(f.values[0] == 0.0 || f.values[0] == 1.0)) return false;
  flag = f.values[0] == 1.0;
  return true;
}

bool read_generator(const std::string& text, generator& g) {
  for (generator candidate : {generator::xorshift, generator::philox})
    if (same_word(text, name_of(candidate))) {
      g = candidate;
      return true;
    }
  return false;
}

// A 64-bit key from the system's entropy, so that unseeded processes started
// together draw different streams; the clocks stand in where the system has
// no entropy source.
sampler::philox_key entropy_key() {
  try {
    std::random_device device;
    return {device(), device()};
  } catch (const std::exception&) {
    const auto ticks = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return {static_cast<std::uint32_t>(ticks), static_cast<std::uint32_t>(std::time(nullptr))};
  }
}

// The integer seed of the xorshift stream that a 64-bit key or seed goes with.
std::uint32_t xorshift_seed(sampler::philox_key key) {
  const std::uint32_t seed = key[0] ^ key[1];
  return seed != 0 ? seed : 1;
}

}  // namespace

const char* name_of(generator g) { return generator_names[static_cast<int>(g)]; }

std::array<double, 4> philox_words(const state& s) {
  return {static_cast<double>(s.key[0]), static_cast<double>(s.key[1]),
          static_cast<double>(s.position & 0xffffffffu), static_cast<double>(s.position >> 32)};
}

bool same_word(const std::string& text, const char* word) {
  return std::equal(text.begin(), text.end(), word, word + std::char_traits<char>::length(word),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

seed_value seed_from_number(double value) {
  std::uint32_t seed;
  return whole(value, largest_word, seed) ? seed_value{true, seed} : seed_value{};
}

seed_value seed_from_words(double low, double high) {
  std::uint32_t words[2];
  if (!whole(low, largest_word, words[0]) || !whole(high, largest_word, words[1])) return {};
  return {true, words[0] | std::uint64_t{words[1]} << 32};
}

std::uint64_t words_of(std::int64_t d, std::int64_t M, std::int64_t N, std::int64_t c, std::int64_t e) {
  const bool draws = N > 0 && c > 0 && e > 0 && M > 0;
  const std::uint64_t samples = draws ? static_cast<std::uint64_t>(N * c * e) : 0;
  // In 64 bits: d may be 2^31 - 1 when nothing is drawn.
  return samples * (1 + static_cast<std::uint64_t>(d));
}

stream::stream() : threads_(machine_threads()) {}

// The xorshift state a draw would start from now with the clock mixed in;
// never 0, whose stream is constant.
std::uint32_t stream::xorshift_with_clock() const {
  const auto second = static_cast<std::uint32_t>(std::time(nullptr));
  const std::uint32_t mixed = generator_.jsr ^ second;
  return mixed != 0 ? mixed : sampler::seed_state(second);
}

void stream::start_at_seed(std::uint64_t value, std::uint32_t substream) {
  const sampler::philox_key key{static_cast<std::uint32_t>(value), static_cast<std::uint32_t>(value >> 32)};
  const std::uint32_t seed = xorshift_seed(key);
  generator_.jsr = sampler::seed_state(seed);
  at_.key = key;
  at_.position = 0;
  at_.substream = substream;
  at_.clock = false;
  steps_.start(generator_.jsr, seed);
  if (at_.chosen == generator::xorshift) steps_.seeded_xorshift(seed);
}

refusal stream::seed(seed_value s) {
  if (!s.valid) return usage;
  if (s.value == 0) return zero_seed;
  start_at_seed(s.value, 0);
  return {};
}

refusal stream::seed(seed_value s, double substream) {
  std::uint32_t j;
  if (at_.chosen != generator::philox || !s.valid || s.value == 0 || !whole(substream, sampler::largest_substream, j))
    return substream_usage;
  start_at_seed(s.value, j);
  return {};
}

void stream::shuffle() {
  at_.clock = true;
  key_due_ = true;
  steps_.stop();
}

refusal stream::restore(const saved_fields& saved) {
  if (saved.records != 1) return saved_state;
  state at;
  if (saved.generator.is != field::kind::absent &&
      (saved.generator.is != field::kind::text || !read_generator(saved.generator.chars, at.chosen)))
    return saved_state;
  if (!read_flag(saved.clock, at.clock)) return saved_state;
  const bool philox = at.chosen == generator::philox;
  if (philox ? !read_philox(saved.state, at) : !scalar_word(saved.state, at.xorshift)) return saved_state;
  // The other generator's part from its own field; where the chosen one's
  // is given twice, the two must agree.
  if (saved.xorshift.is != field::kind::absent) {
    std::uint32_t xorshift;
    if (!scalar_word(saved.xorshift, xorshift) || (!philox && xorshift != at.xorshift)) return saved_state;
    at.xorshift = xorshift;
  } else if (philox) {
    at.xorshift = sampler::seed_state(xorshift_seed(at.key));  // saved Philox words of mixlpt 0.2.0
  }
  if (saved.philox.is != field::kind::absent) {
    state words;
    if (!read_philox(saved.philox, words) || (philox && (words.key != at.key || words.position != at.position)))
      return saved_state;
    at.key = words.key;
    at.position = words.position;
  } else if (!philox) {
    at.key = {at.xorshift, 1};
    at.position = 0;
  }
  if (saved.substream.is != field::kind::absent && !scalar_word(saved.substream, at.substream, sampler::largest_substream))
    return saved_state;
  // State 0 is the load state: harmless while the clock is mixed in, a
  // constant stream once it is not.
  if (at.xorshift == 0 && !at.clock) return zero_seed;

  at_ = at;
  generator_.jsr = at.xorshift;
  key_due_ = at.clock;
  if (at.clock)
    steps_.stop();
  else
    steps_.start(generator_.jsr, 0);
  return {};
}

state stream::current() const {
  state now = at_;
  now.xorshift = generator_.jsr;
  return now;
}

state stream::last_start() const { return drawn_ ? last_start_ : current(); }

refusal stream::choose(const std::string& name) {
  return read_generator(name, at_.chosen) ? refusal{} : generator_usage;
}

refusal stream::choose_threads(double count) {
  if (!(count >= 1.0 && count <= most_threads && count == std::floor(count))) return threads_usage;
  threads_ = static_cast<int>(count);
  return {};
}

void stream::take_key() {
  if (!key_due()) return;
  at_.key = entropy_key();
  at_.position = 0;
  at_.substream = 0;
  key_due_ = false;
}

refusal stream::room_for(std::uint64_t words) const {
  if (at_.chosen != generator::philox || key_due()) return {};
  // The words at positions position ... position + words - 1 must all lie
  // below 2^64 - 1, which is kept as the end so that the next position is
  // never 2^64 itself: 2^64 - 1 - position words are left.
  return words > ~std::uint64_t{0} - at_.position ? stream_exhausted : refusal{};
}

refusal stream::draw(const sampler::draw_request& a) {
  const std::uint64_t words = words_of(a.d, a.M, a.N, a.c, a.e);
  if (const refusal refused = room_for(words)) return refused;
  sampler::build_tables_once();

  // Unseeded, the Philox part takes its key from entropy at the first draw,
  // whichever generator draws: the state 'laststate' gives then holds a key
  // of its own for either.
  take_key();

  if (at_.chosen == generator::philox) {
    state start = current();
    start.clock = false;
    if (at_.clock) start.xorshift = xorshift_with_clock();
    sampler::mixdraw_philox(a, at_.key, at_.substream, at_.position, threads_);
    at_.position += words;
    last_start_ = start;
    drawn_ = true;
    return {};
  }

  steps_.before_xorshift_draw();
  if (at_.clock) sampler::randini(generator_);
  last_start_ = current();
  last_start_.clock = false;
  drawn_ = true;
  const std::uint64_t slow_before = generator_.slow_path_steps;
  sampler::mixdraw(a, generator_);
  // One step for each sample's component and one per coordinate, and what
  // the slow path took besides.
  steps_.after_draw(last_start_.xorshift, words + (generator_.slow_path_steps - slow_before));
  return {};
}

}  // namespace mixdraw_stream
