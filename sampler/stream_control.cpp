#include "sampler/stream_control.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include "host/mex_support.h"
#include "sampler/draw.h"
#include "sampler/generator.h"
#include "sampler/period.h"
#include "sampler/philox.h"

namespace stream_control {
namespace {

enum class generator { xorshift, philox };

// Where a stream stands: the xorshift state, or the Philox key and the
// position of the next main-stream word.
struct position {
  generator kind;
  std::uint32_t state;
  sampler::philox_key key;
  std::uint64_t word;
};

constexpr int most_threads = 256;

int machine_threads() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : static_cast<int>(std::min<unsigned>(cores, most_threads));
}

struct stream {
  generator chosen = generator::xorshift;
  bool mix_clock = true;
  sampler::philox_key key{0, 0};
  std::uint64_t word = 0;
  int threads = machine_threads();
  position last_start{generator::xorshift, 0, {0, 0}, 0};
  bool drawn = false;  // whether last_start holds a draw's start yet

  // A seeded or restored xorshift stream counts its steps since then; a
  // stream that mixes the clock in is checked call by call instead.
  bool counting = false;
  std::uint64_t steps = 0;
  std::uint64_t period = 0;
  std::uint64_t cycles_warned = 0;  // full cycles already reported
  // Set by seeds 1 to disjoint_seeds: where the next seed's segment begins.
  std::uint32_t seed = 0;
  sampler::segment_end segment_end{0, 0};
  bool overlap_warned = false;
};
stream current;

constexpr char usage_message[] =
    "Use mixdraw('seed', s) with s an integer from 1 to 2^32 - 1, 'shuffle' or a state saved by "
    "mixdraw('state'), or saved = mixdraw('state')";
constexpr char last_state_usage_message[] = "Use saved = mixdraw('laststate')";
constexpr char zero_seed_message[] =
    "Seed 0 is refused: the generator's state 0 repeats itself forever (every uniform is 0.5, every "
    "normal 0.0)";
constexpr char saved_state_message[] =
    "A saved state must be the struct that mixdraw('state') returns, with fields state and clock";
constexpr char generator_message[] =
    "Use mixdraw('generator', g) with g 'xorshift' or 'philox', or g = mixdraw('generator')";
constexpr char threads_message[] =
    "Use mixdraw('threads', n) with n an integer from 1 to 256, or n = mixdraw('threads')";
constexpr char unknown_control_message[] =
    "A text first input must be a control word: 'seed', 'state', 'laststate', 'generator' or 'threads'";

const char* const state_fields[] = {"state", "clock", "generator"};
const char* const generator_names[] = {"xorshift", "philox"};

[[noreturn]] void fail_usage() { host::raise_error("mixdraw:usage", usage_message); }

// Control words match in any case: 'seed', 'Seed', 'SEED'.
bool text_equals(const mxArray* array, const char* expected) {
  char text[16];
  // The length too: text with a NUL inside would otherwise match up to it.
  if (!array || !mxIsChar(array) || mxGetNumberOfElements(array) != std::strlen(expected) ||
      mxGetString(array, text, sizeof text) != 0)
    return false;
  for (char* ch = text; *ch; ++ch) *ch = static_cast<char>(std::tolower(static_cast<unsigned char>(*ch)));
  return std::strcmp(text, expected) == 0;
}

bool read_generator(const mxArray* array, generator& kind) {
  for (generator g : {generator::xorshift, generator::philox})
    if (text_equals(array, generator_names[static_cast<int>(g)])) {
      kind = g;
      return true;
    }
  return false;
}

// An integer from 0 to 2^32 - 1 held in a double.
bool read_word(double value, std::uint32_t& word) {
  if (!(value >= 0.0 && value <= 4294967295.0 && value == std::floor(value))) return false;
  word = static_cast<std::uint32_t>(value);
  return true;
}

bool read_state(const mxArray* array, std::uint32_t& state) {
  return array && host::is_real_numeric_scalar(array) && read_word(mxGetScalar(array), state);
}

// A Philox position as four words: the key, then the word position's low
// and high halves.
bool read_philox_state(const mxArray* array, position& saved) {
  if (!array || !host::is_real_full_double(array) || mxGetNumberOfElements(array) != 4) return false;
  std::uint32_t words[4];
  for (int k = 0; k < 4; ++k)
    if (!read_word(mxGetPr(array)[k], words[k])) return false;
  saved.key = {words[0], words[1]};
  saved.word = words[2] | std::uint64_t{words[3]} << 32;
  return true;
}

bool read_flag(const mxArray* array, bool& flag) {
  if (!array || !(mxIsLogical(array) || host::is_real_numeric_scalar(array)) || mxGetNumberOfElements(array) != 1)
    return false;
  flag = mxGetScalar(array) != 0.0;
  return true;
}

mxArray* saved_state(const position& at, bool clock) {
  mxArray* saved = mxCreateStructMatrix(1, 1, 3, const_cast<const char**>(state_fields));
  mxArray* state;
  if (at.kind == generator::xorshift) {
    state = mxCreateDoubleScalar(at.state);
  } else {
    state = mxCreateDoubleMatrix(1, 4, mxREAL);
    const double words[4] = {static_cast<double>(at.key[0]), static_cast<double>(at.key[1]),
                             static_cast<double>(at.word & 0xffffffffu), static_cast<double>(at.word >> 32)};
    std::copy(words, words + 4, mxGetPr(state));
  }
  mxSetField(saved, 0, "state", state);
  mxSetField(saved, 0, "clock", mxCreateLogicalScalar(clock));
  mxSetField(saved, 0, "generator", mxCreateString(generator_names[static_cast<int>(at.kind)]));
  return saved;
}

position now() { return {current.chosen, sampler::jsr, current.key, current.word}; }

// Starts counting the xorshift stream's steps from its present state.
void count_from_here() {
  current.counting = true;
  current.steps = 0;
  current.cycles_warned = 0;
  current.period = sampler::state_period(sampler::jsr);
  current.seed = 0;
  current.overlap_warned = false;
}

void seed_from_integer(std::uint32_t seed) {
  sampler::jsr = seed_state(seed);
  current.key = {seed, 0};
  current.word = 0;
  count_from_here();
  if (seed <= sampler::disjoint_seeds) {
    current.seed = seed;
    current.segment_end = sampler::end_of_segment(seed);
  }
}

// A saved struct from before generators could be chosen has no generator
// field and is an xorshift state.
void restore(const mxArray* saved) {
  position at = now();
  bool clock = false;
  at.kind = generator::xorshift;
  const mxArray* kind = mxGetNumberOfElements(saved) == 1 ? mxGetField(saved, 0, "generator") : nullptr;
  const bool valid = mxGetNumberOfElements(saved) == 1 && (!kind || read_generator(kind, at.kind)) &&
                     read_flag(mxGetField(saved, 0, "clock"), clock) &&
                     (at.kind == generator::xorshift ? read_state(mxGetField(saved, 0, "state"), at.state)
                                                     : read_philox_state(mxGetField(saved, 0, "state"), at));
  if (!valid) host::raise_error("mixdraw:savedState", saved_state_message);
  // State 0 is the load state: harmless while the clock is mixed in, a
  // constant stream once it is not.
  if (at.kind == generator::xorshift && at.state == 0 && !clock)
    host::raise_error("mixdraw:zeroSeed", zero_seed_message);
  current.chosen = at.kind;
  current.mix_clock = clock;
  if (at.kind == generator::xorshift) {
    sampler::jsr = at.state;
    if (clock)
      current.counting = false;
    else
      count_from_here();
  } else {
    current.key = at.key;
    current.word = at.word;
  }
}

void seed(const mxArray* argument) {
  std::uint32_t value;
  if (text_equals(argument, "shuffle")) {
    current.mix_clock = true;
    current.counting = false;
  } else if (mxIsStruct(argument)) {
    restore(argument);
  } else if (read_state(argument, value)) {
    if (value == 0) host::raise_error("mixdraw:zeroSeed", zero_seed_message);
    seed_from_integer(value);
    current.mix_clock = false;
  } else {
    fail_usage();
  }
}

void choose_threads(const mxArray* argument) {
  const double value = argument && host::is_real_numeric_scalar(argument) ? mxGetScalar(argument) : 0.0;
  if (!(value >= 1.0 && value <= most_threads && value == std::floor(value)))
    host::raise_error("mixdraw:threadsUsage", threads_message);
  current.threads = static_cast<int>(value);
}

// Every value is passed as a long long, which every format here expects.
template <typename... Values>
void warn(const char* identifier, const char* format, Values... values) {
  char text[320];
  std::snprintf(text, sizeof text, format, static_cast<long long>(values)...);
  host::warn(identifier, text);
}

// After an xorshift draw of `steps` steps from `start`.
void warn_about_stream(std::uint32_t start, std::uint64_t steps) {
  if (current.counting) {
    current.steps += steps;
    if (current.seed != 0 && !current.overlap_warned && current.steps > current.segment_end.steps) {
      current.overlap_warned = true;
      warn("mixdraw:streamOverlap",
           "the stream of seed %lld has taken %lld generator steps, past the %lld kept for it: its samples are now "
           "those of seed %lld's stream (see the random stream in help mixdraw)",
           current.seed, current.steps, current.segment_end.steps, current.segment_end.next_seed);
    }
    if (current.steps > current.period * (current.cycles_warned + 1)) {
      current.cycles_warned = (current.steps - 1) / current.period;
      warn("mixdraw:streamRepeats",
           "the stream has taken %lld generator steps since it was seeded or restored, but its state repeats after "
           "%lld: samples now repeat earlier ones (see the random stream in help mixdraw)",
           current.steps, current.period);
    }
    return;
  }
  if (steps == 0 || (steps <= sampler::shortest_long_cycle && sampler::on_long_cycle(start))) return;
  const std::uint64_t period = sampler::state_period(start);
  if (steps > period)
    warn("mixdraw:streamRepeats",
         "this call takes at least %lld generator steps, but the state it starts from repeats after %lld: "
         "samples repeat within the call (see the random stream in help mixdraw)",
         steps, period);
}

}  // namespace

bool is_control_call(int nrhs, const mxArray* prhs[]) { return nrhs > 0 && mxIsChar(prhs[0]); }

void run(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  const mxArray* word = prhs[0];
  const mxArray* argument = nrhs > 1 ? prhs[1] : nullptr;
  if (text_equals(word, "seed") || text_equals(word, "state")) {
    if (text_equals(word, "state") && nrhs == 1 && nlhs <= 1) {
      plhs[0] = saved_state(now(), current.mix_clock);
      return;
    }
    if (text_equals(word, "seed") && nrhs == 2 && nlhs == 0) return seed(argument);
    fail_usage();
  }
  if (text_equals(word, "laststate")) {
    if (nrhs != 1 || nlhs > 1) host::raise_error("mixdraw:usage", last_state_usage_message);
    // Before the first draw, what 'state' gives.
    plhs[0] = current.drawn ? saved_state(current.last_start, false) : saved_state(now(), current.mix_clock);
    return;
  }
  if (text_equals(word, "generator")) {
    generator kind;
    if (nrhs == 1 && nlhs <= 1) {
      plhs[0] = mxCreateString(generator_names[static_cast<int>(current.chosen)]);
    } else if (nrhs == 2 && nlhs == 0 && read_generator(argument, kind)) {
      current.chosen = kind;
    } else {
      host::raise_error("mixdraw:generatorUsage", generator_message);
    }
    return;
  }
  if (text_equals(word, "threads")) {
    if (nrhs == 1 && nlhs <= 1)
      plhs[0] = mxCreateDoubleScalar(current.threads);
    else if (nrhs == 2 && nlhs == 0)
      choose_threads(argument);
    else
      host::raise_error("mixdraw:threadsUsage", threads_message);
    return;
  }
  host::raise_error("mixdraw:unknownControl", unknown_control_message);
}

void draw(const sampler::draw_request& a) {
  // The tables are the same on every build, so they are built once per load:
  // kn[0] is zero only before the first build.
  if (sampler::kn[0] == 0) sampler::randnini();
  const bool draws = a.N > 0 && a.c > 0 && a.e > 0 && a.M > 0;
  const std::uint64_t samples = draws ? std::uint64_t{1} * a.N * a.c * a.e : 0;
  // In 64 bits: d may be 2^31 - 1 when nothing is drawn.
  const std::uint64_t words = samples * (1 + std::uint64_t{1} * a.d);

  if (current.chosen == generator::philox) {
    if (current.mix_clock) current.key[1] = static_cast<std::uint32_t>(std::time(nullptr));
    current.last_start = now();
    current.drawn = true;
    sampler::mixdraw_philox(a, current.key, current.word, current.threads);
    current.word += words;
    return;
  }

  if (current.mix_clock) sampler::randini();
  current.last_start = now();
  current.drawn = true;
  const std::uint64_t slow_before = sampler::slow_path_steps;
  sampler::mixdraw(a);
  // One step for each sample's component and one per coordinate, and what
  // the slow path took besides.
  warn_about_stream(current.last_start.state, words + (sampler::slow_path_steps - slow_before));
}

}  // namespace stream_control
