// Fuzzes the mixdraw entry through the substitute host, one session of calls
// per input. The bytes decide the sizes first (d, M, the grid, the extra
// sizes), then each of mu, sigma and p in one of its accepted forms, with one
// dimension off by one or of a wrong class, and the control calls ('seed'
// with a number, a Philox substream or a saved state, 'shuffle', 'state',
// 'laststate', 'generator', 'threads', and text that is no control word).
//
// The oracle is differential: mixdraw_model says from the help alone whether
// a call is refused, and with which identifier and text, or which explicit
// arrays it draws from; an accepted call must return, bit for bit, what the
// core draws from those arrays (xorshift, or Philox on one thread whatever
// the thread count), starting from where the session's model stands, and
// leave the generator where the core left it. Every warning must be
// documented and fire only when its condition holds, and must fire when it
// clearly holds (the table of warnings below). Control calls must set, or
// give back, both generators' states, the clock flag, the generator, the
// substream and the thread count they name. An unseeded stream's Philox key
// comes from entropy: the model learns it from the module once it is taken,
// and requires a new one each time.
// The sanitizers add the rest: no read past an input's data, no undefined
// behaviour, nothing leaked.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "sampler/draw.h"
#include "sampler/generator.h"
#include "sampler/period.h"
#include "sampler/seeds.h"
#include "tests/sampler/module_stream_access.h"
#include "tests/fuzz/fuzz_arrays.h"
#include "tests/fuzz/mixdraw_model.h"

namespace {

namespace sh = substitute_host;
namespace model = mixdraw_model;
using fuzz::require;

// A draw of 1 Mi doubles is still quick; a larger block or array runs out of
// memory, which the entry raises as out_of_memory.
constexpr std::size_t host_limit_bytes = std::size_t{8} << 20;
const std::string out_of_memory = "mixdraw:outOfMemory";
// Accepted calls that take more generator steps, or have more components
// (over all mixtures) to scan for faults, are not made: a fuzz run cannot
// afford them (refusals are made whatever their sizes).
constexpr double work_budget = 1 << 18;
// Multiply-adds of a draw in full (the factorisation's d^3/6 a block, d^2/2
// a sample) that a call may take, in the entry or in the oracle's draw of
// the explicit arrays; a larger draw the oracle does not repeat, and a
// larger call is not made unless the entry draws it from square roots.
constexpr double full_form_budget = 1 << 23;
// Inputs hold at most this many elements; huge dimensions come with a zero.
constexpr std::size_t max_input_elements = std::size_t{1} << 16;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// --- The calls, built from the bytes.

template <typename T, std::size_t Size>
const T& pick(FuzzedDataProvider& bytes, const T (&table)[Size]) {
  return table[bytes.ConsumeIntegralInRange<std::size_t>(0, Size - 1)];
}

// Values placed by the bytes into otherwise regular arrays.
const double special_values[] = {nan, inf, -inf, 0, -0.0, -1, 1e300, 4.9e-324, 0.5, 2, 1e-12, 0.99999999};

// Sizes d and the grid's: mostly small; the large ones make products that
// pass 2^31 and 2^32 elements or bytes.
const mwSize large_sizes[] = {23171, 46341, 65536, 2147483647};
// Dimensions that variances are for, at which their full blocks can still
// be factorised and drawn within the budget below.
const mwSize variance_dimensions[] = {64, 200, 350};

std::size_t element_count(const std::vector<mwSize>& dims) {
  double count = 1;
  for (mwSize d : dims) count *= static_cast<double>(d);
  return count > 1e18 ? std::numeric_limits<std::size_t>::max() : static_cast<std::size_t>(count);
}

// Regular values by position: the shape decides whether a call is accepted,
// and the values only matter where the bytes place one of their own.
using Pattern = std::function<double(std::size_t)>;

std::vector<double> values_for(FuzzedDataProvider& bytes, std::size_t count, const Pattern& pattern) {
  std::vector<double> values(count);
  for (std::size_t k = 0; k < count; ++k) values[k] = pattern(k);
  for (int placed = bytes.ConsumeIntegralInRange(0, 3); placed > 0 && count > 0; --placed) {
    const std::size_t at = bytes.ConsumeIntegralInRange<std::size_t>(0, count - 1);
    values[at] = bytes.ConsumeBool() ? pick(bytes, special_values) : bytes.ConsumeFloatingPoint<double>();
  }
  return values;
}

// The same dimensions and values in a class the entry refuses.
mxArray* of_wrong_class(FuzzedDataProvider& bytes, const std::vector<mwSize>& dims, const std::vector<double>& values) {
  switch (bytes.ConsumeIntegralInRange(0, 6)) {
    case 0: return sh::numeric_array(mxSINGLE_CLASS, dims, values);
    case 1: return sh::numeric_array(mxINT32_CLASS, dims, values);
    case 2: return sh::numeric_array(mxLOGICAL_CLASS, dims, values);
    case 3: return sh::complex_array(dims);
    case 4: {
      std::vector<mwSize> plane{dims[0], dims[1]};  // sparse arrays have two dimensions
      if (element_count(plane) > max_input_elements) plane[0] = 0;
      return sh::sparse_array(plane);
    }
    case 5: return sh::text("abc");
    default: return sh::struct_scalar({});
  }
}

// An input in the form given by `dims`, then as the bytes say: exactly, with
// one dimension one larger or smaller (a new trailing one of 2 counts too),
// or of a wrong class.
mxArray* input_array(FuzzedDataProvider& bytes, std::vector<mwSize> dims, const Pattern& pattern) {
  const int variant = bytes.ConsumeIntegralInRange(0, 9);
  if (variant == 8) {
    const std::size_t at = bytes.ConsumeIntegralInRange<std::size_t>(0, dims.size());
    if (at == dims.size())
      dims.push_back(2);
    else
      dims[at] = dims[at] == 0 || bytes.ConsumeBool() ? dims[at] + 1 : dims[at] - 1;
  }
  if (element_count(dims) > max_input_elements) dims.back() = 0;
  if (element_count(dims) > max_input_elements) dims.front() = 0;
  const std::vector<double> values = values_for(bytes, element_count(dims), pattern);
  return variant == 9 ? of_wrong_class(bytes, dims, values) : sh::double_array(dims, values);
}

// N or an extra size: a count, or a value the conversion must handle, or an
// input of the wrong kind.
mxArray* size_input(FuzzedDataProvider& bytes, int largest_count) {
  const double awkward[] = {-1, 2.9, -0.5, nan, inf, -inf, 2147483648.0, 1e10, 65536, 1 << 30, 2.7, -3};
  const double value = bytes.ConsumeIntegralInRange(0, 3) < 3 ? bytes.ConsumeIntegralInRange(0, largest_count)
                                                               : pick(bytes, awkward);
  switch (bytes.ConsumeIntegralInRange(0, 11)) {
    case 0: return sh::numeric_array(mxINT32_CLASS, {1, 1}, {value});
    case 1: return sh::numeric_array(mxSINGLE_CLASS, {1, 1}, {value});
    case 2: return sh::logical_scalar(value != 0);
    case 3: return sh::text(bytes.ConsumeBool() ? "5" : "sede");
    case 4: return bytes.ConsumeBool() ? sh::complex_array({1, 1}) : sh::empty();
    case 5: return sh::double_array({1, 2}, {value, value});
    default: return sh::scalar(value);
  }
}

struct Call {
  int nlhs = 0;
  std::vector<const mxArray*> inputs;
};

// mixdraw(N, mu, sigma, p, e1, ...) with each of the first four inputs
// present or not (positional: the first `given` of them).
Call draw_call(FuzzedDataProvider& bytes) {
  Call call;
  call.nlhs = bytes.ConsumeIntegralInRange(0, 3);
  const int given = bytes.ConsumeIntegralInRange(0, 4);
  const int extra_sizes = given == 4 ? bytes.ConsumeIntegralInRange(0, 3) : 0;
  const int d_choice = bytes.ConsumeIntegralInRange(0, 19);
  const mwSize d = d_choice <= 12 ? d_choice : d_choice <= 15 ? variance_dimensions[d_choice - 13] : large_sizes[d_choice - 16];
  const mwSize M = bytes.ConsumeIntegralInRange(1, 6);
  std::vector<mwSize> grid(bytes.ConsumeIntegralInRange(0, 3));
  for (mwSize& n : grid) {
    const int choice = bytes.ConsumeIntegralInRange(0, 6);
    n = choice < 5 ? choice : large_sizes[choice - 3];
  }
  auto with_grid = [&grid](std::vector<mwSize> dims) {
    dims.insert(dims.end(), grid.begin(), grid.end());
    return dims;
  };

  // Means spread out; covariance blocks symmetric and diagonally dominant,
  // so positive definite until the bytes place a value; variances positive.
  const Pattern means = [](std::size_t k) { return 0.5 * static_cast<double>(k % 11) - 2; };
  const Pattern blocks = [d](std::size_t k) {
    if (d == 0) return 1.0;
    const std::size_t r = k % d, s = k / d % d, block = k / (d * d);
    return r == s ? 1.0 + static_cast<double>(block % 3) : 0.3 * (static_cast<double>((r + s + block) % 3) - 1) / d;
  };
  const Pattern variances = [](std::size_t k) { return 1.0 + 0.5 * static_cast<double>(k % 3); };
  // Weights that sum to 1, that rise, that are counts, or that sum to M/2.
  const int weight_kind = bytes.ConsumeIntegralInRange(0, 3);
  const Pattern weights = [M, weight_kind](std::size_t k) {
    const double m = static_cast<double>(k % M), count = static_cast<double>(M);
    switch (weight_kind) {
      case 0: return 1.0 / count;
      case 1: return 2 * (m + 1) / (count * (count + 1));
      case 2: return m + 1;
      default: return 0.5;
    }
  };

  if (given > 0) call.inputs.push_back(size_input(bytes, bytes.ConsumeBool() ? 40 : 400));
  if (given > 1) call.inputs.push_back(input_array(bytes, with_grid({d, 1, M}), means));
  if (given > 2) {
    // Full, one mixture's blocks for the grid, variances of either kind,
    // surplus blocks or mixtures, or a single block.
    switch (bytes.ConsumeIntegralInRange(0, 5)) {
      case 0: call.inputs.push_back(input_array(bytes, with_grid({d, d, M}), blocks)); break;
      case 1: call.inputs.push_back(input_array(bytes, {d, d, M}, blocks)); break;
      case 2: call.inputs.push_back(input_array(bytes, with_grid({d, 1, M}), variances)); break;
      case 3: call.inputs.push_back(input_array(bytes, {d, 1, M}, variances)); break;
      case 4: {
        std::vector<mwSize> dims = with_grid({d, d, M});
        dims[bytes.ConsumeIntegralInRange<std::size_t>(2, dims.size() - 1)] += bytes.ConsumeIntegralInRange(1, 3);
        call.inputs.push_back(input_array(bytes, dims, blocks));
        break;
      }
      default: call.inputs.push_back(input_array(bytes, {d, d}, blocks)); break;
    }
  }
  if (given > 3) {
    // Full, a row or column of one mixture's weights, one mixture's weights
    // for the grid, 0 x 0, surplus weights, or a single weight.
    switch (bytes.ConsumeIntegralInRange(0, 6)) {
      case 0: call.inputs.push_back(input_array(bytes, with_grid({1, 1, M}), weights)); break;
      case 1: call.inputs.push_back(input_array(bytes, {1, M}, weights)); break;
      case 2: call.inputs.push_back(input_array(bytes, {M, 1}, weights)); break;
      case 3: call.inputs.push_back(input_array(bytes, {1, 1, M}, weights)); break;
      case 4: call.inputs.push_back(input_array(bytes, {0, 0}, weights)); break;
      case 5: {
        std::vector<mwSize> dims = with_grid({1, 1, M});
        dims[bytes.ConsumeIntegralInRange<std::size_t>(2, dims.size() - 1)] += bytes.ConsumeIntegralInRange(1, 3);
        call.inputs.push_back(input_array(bytes, dims, weights));
        break;
      }
      default: call.inputs.push_back(input_array(bytes, {1, 1}, weights)); break;
    }
  }
  for (int k = 0; k < extra_sizes; ++k) call.inputs.push_back(size_input(bytes, 4));
  return call;
}

// A state on the cycle of 585 steps that 34504 lies on: a 1-D draw of 293
// samples from it repeats within the call.
std::uint32_t short_cycle_state(FuzzedDataProvider& bytes) {
  std::uint32_t state = 34504;
  for (int steps = bytes.ConsumeIntegralInRange(0, 584); steps > 0; --steps) state = sampler::next_state(state);
  return state;
}

mxArray* seed_value(FuzzedDataProvider& bytes) {
  const double seeds[] = {1, 2, 42, 190, 191, 4294967295.0, 0, -1, 1.5, nan, inf, 4294967296.0};
  const double seed = bytes.ConsumeBool() ? pick(bytes, seeds) : bytes.ConsumeIntegral<std::uint32_t>();
  switch (bytes.ConsumeIntegralInRange(0, 7)) {
    case 0: return sh::numeric_array(mxUINT32_CLASS, {1, 1}, {std::fmin(std::fmax(seed, 0), 4294967295.0)});
    case 1: return sh::logical_scalar(seed != 0);
    case 2:  // a 64-bit key's two words
      return sh::double_array({1, 2}, {seed, bytes.ConsumeBool() ? seed : bytes.ConsumeIntegral<std::uint32_t>()});
    case 3: return sh::complex_array({1, 1});
    default: return sh::scalar(seed);
  }
}

// Four whole words as a saved Philox state holds them (key, then the word
// position's low and high halves), one of them sometimes out of range.
mxArray* philox_words(FuzzedDataProvider& bytes) {
  std::vector<double> words{bytes.ConsumeBool() ? 7.0 : bytes.ConsumeIntegral<std::uint32_t>(),
                            static_cast<double>(bytes.ConsumeIntegral<std::uint32_t>()),
                            static_cast<double>(bytes.ConsumeIntegralInRange(0, 1 << 20)),
                            bytes.ConsumeBool() ? 0.0 : 4294967295.0};
  if (bytes.ConsumeIntegralInRange(0, 5) == 0) words[bytes.ConsumeIntegralInRange(0, 3)] = bytes.ConsumeBool() ? -1 : 0.5;
  const int shape = bytes.ConsumeIntegralInRange(0, 4);
  if (shape == 3) words.pop_back();
  return shape == 4 ? sh::numeric_array(mxUINT32_CLASS, {1, 4}, words)
                    : sh::double_array(shape == 2 ? std::vector<mwSize>{2, 2} : std::vector<mwSize>{1, static_cast<mwSize>(words.size())},
                                       words);
}

// A saved state: the latest one mixdraw('state') or 'laststate' returned, or
// a struct like it with fuzzed fields (a state on a short cycle among them,
// a Philox position, a generator field or none).
mxArray* saved_state(FuzzedDataProvider& bytes, mxArray* latest_saved) {
  if (latest_saved && bytes.ConsumeBool()) return latest_saved;
  const double odd_states[] = {0, 1, 4294967295.0, -5, 4294967296.0, 1.5, nan};
  const char* const generators[] = {"xorshift", "philox", "Philox", "pcg"};
  mxArray* state;
  switch (bytes.ConsumeIntegralInRange(0, 3)) {
    case 0: state = sh::scalar(short_cycle_state(bytes)); break;
    case 1: state = sh::scalar(bytes.ConsumeIntegral<std::uint32_t>()); break;
    case 2: state = philox_words(bytes); break;
    default: state = sh::scalar(pick(bytes, odd_states)); break;
  }
  mxArray* clock;
  switch (bytes.ConsumeIntegralInRange(0, 3)) {
    case 0: clock = sh::logical_scalar(bytes.ConsumeBool()); break;
    case 1: {
      const double clocks[] = {0, 1, 2, -1, 0.5, nan};
      clock = sh::scalar(pick(bytes, clocks));
      break;
    }
    case 2: clock = sh::text("no"); break;
    default: return sh::struct_scalar({{"state", state}});
  }
  if (bytes.ConsumeBool()) return sh::struct_scalar({{"state", state}, {"clock", clock}});
  mxArray* generator = bytes.ConsumeIntegralInRange(0, 7) == 0 ? sh::scalar(1) : sh::text(pick(bytes, generators));
  if (bytes.ConsumeBool()) return sh::struct_scalar({{"state", state}, {"clock", clock}, {"generator", generator}});
  // The fields of the whole stream, each present or not, agreeing or not.
  std::vector<std::pair<std::string, mxArray*>> fields{{"state", state}, {"clock", clock}, {"generator", generator}};
  if (bytes.ConsumeBool())
    fields.emplace_back("xorshift", bytes.ConsumeBool() ? state : sh::scalar(pick(bytes, odd_states)));
  if (bytes.ConsumeBool()) fields.emplace_back("philox", bytes.ConsumeBool() ? state : philox_words(bytes));
  if (bytes.ConsumeBool()) {
    const double substreams[] = {0, 1, 2147483647.0, 2147483648.0, -1, 0.5};
    fields.emplace_back("substream", sh::scalar(pick(bytes, substreams)));
  }
  return sh::struct_scalar(fields);
}

// A thread count: valid ones and values the help refuses.
mxArray* thread_count(FuzzedDataProvider& bytes) {
  const double counts[] = {1, 2, 3, 4, 256, 0, 257, 1.5, -1, nan, inf};
  switch (bytes.ConsumeIntegralInRange(0, 5)) {
    case 0: return sh::numeric_array(mxINT8_CLASS, {1, 1}, {static_cast<double>(bytes.ConsumeIntegralInRange(0, 9))});
    case 1: return sh::text("4");
    case 2: return sh::double_array({1, 2}, {2, 2});
    default: return sh::scalar(pick(bytes, counts));
  }
}

// Stream control, in any case of the words, well formed or not, and text
// that is no control word.
Call control_call(FuzzedDataProvider& bytes, mxArray* latest_saved) {
  const char* const seed_words[] = {"seed", "Seed", "SEED"};
  const char* const state_words[] = {"state", "State", "STATE", "laststate", "LastState"};
  const char* const generator_words[] = {"generator", "Generator"};
  const char* const generators[] = {"philox", "xorshift", "PHILOX", "Xorshift", "mt19937", "philo"};
  const char* const other_words[] = {"sede", "seeds", "", "stat", "shuffle", "thread", "lastState "};
  const std::string shuffles[] = {"shuffle", "Shuffle", "shufle", std::string("shuffle\0x", 9)};
  Call call;
  const char* const substream_words[] = {"substream", "SubStream", "substreams"};
  const double substreams[] = {0, 1, 7, 2147483647.0, 2147483648.0, -1, 1.5, nan};
  switch (bytes.ConsumeIntegralInRange(0, 10)) {
    case 0: call.inputs = {sh::text(pick(bytes, seed_words)), seed_value(bytes)}; break;
    case 10:
      call.inputs = {sh::text(pick(bytes, seed_words)), seed_value(bytes), sh::text(pick(bytes, substream_words)),
                     bytes.ConsumeBool() ? sh::scalar(pick(bytes, substreams)) : sh::text("1")};
      break;
    case 1: call.inputs = {sh::text(pick(bytes, seed_words)), saved_state(bytes, latest_saved)}; break;
    case 2: call.inputs = {sh::text(pick(bytes, seed_words)), sh::text(pick(bytes, shuffles))}; break;
    case 3:
      call.nlhs = bytes.ConsumeIntegralInRange(0, 2);
      call.inputs = {sh::text(pick(bytes, state_words))};
      if (bytes.ConsumeIntegralInRange(0, 3) == 0) call.inputs.push_back(sh::scalar(5));
      break;
    case 4:
      // Malformed: no value, two values, or an output asked of 'seed'.
      call.inputs = {sh::text(pick(bytes, seed_words))};
      if (bytes.ConsumeBool()) call.inputs = {call.inputs[0], sh::scalar(3), sh::scalar(4)};
      else call.nlhs = bytes.ConsumeBool();
      if (call.nlhs) call.inputs.push_back(sh::scalar(3));
      break;
    case 5:
    case 6:
      // Setting the generator (most often), reading it, or malformed.
      call.inputs = {sh::text(pick(bytes, generator_words))};
      if (bytes.ConsumeIntegralInRange(0, 3) > 0)
        call.inputs.push_back(bytes.ConsumeIntegralInRange(0, 7) == 0 ? sh::scalar(1) : sh::text(pick(bytes, generators)));
      call.nlhs = bytes.ConsumeIntegralInRange(0, 5) == 0 ? bytes.ConsumeIntegralInRange(1, 2) : 0;
      if (call.inputs.size() == 1 && bytes.ConsumeBool()) call.nlhs = 1;
      break;
    case 7:
      call.inputs = {sh::text(bytes.ConsumeBool() ? "threads" : "THREADS")};
      if (bytes.ConsumeIntegralInRange(0, 3) > 0) call.inputs.push_back(thread_count(bytes));
      call.nlhs = call.inputs.size() == 1 ? bytes.ConsumeIntegralInRange(0, 2) : bytes.ConsumeIntegralInRange(0, 5) == 0;
      break;
    default:
      call.inputs = {sh::text(pick(bytes, other_words)), bytes.ConsumeBool() ? sh::scalar(3) : sh::text("philox")};
  }
  return call;
}

// --- The session's model: where each generator stands between calls.

// Where a draw starts: the xorshift state, or the Philox key and word position.
struct Position {
  bool philox = false;
  std::uint32_t state = 0;
  sampler::philox_key key{0, 0};
  std::uint64_t word = 0;
  std::uint32_t substream = 0;
};

struct Session {
  Position at;  // the generator chosen, and where both stand
  bool clock = false;
  bool key_due = false;  // the clock is on and no draw has taken the entropy key yet
  int threads = 0;
  Position last_start;  // where the latest draw started, the clock mixed in
  // A seeded or restored xorshift stream (the clock off) counts its steps
  // since then; `seed` is the seed from 1 to 1015 whose segment it began.
  bool counting = false;
  bool steps_unknown = false;  // a draw too large to redo left the count unknown
  std::uint64_t steps = 0, period = 0;
  std::uint32_t seed = 0;
  // The integer seed the stream was started from, when above the disjoint
  // range: an xorshift draw from it warns (once a process), whichever
  // generator was chosen when it was seeded.
  std::uint32_t seed_above_range = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> seeded;  // each xorshift seed and the state it gave
  mxArray* latest_saved = nullptr;
};

// The input's text in lower case, NULs kept, when it is text.
bool text_of(const mxArray* array, std::string& text) {
  if (!array || !mxIsChar(array)) return false;
  const std::size_t length = mxGetNumberOfElements(array);
  std::string chars(length + 1, '\0');
  mxGetString(array, chars.data(), static_cast<mwSize>(chars.size()));
  chars.pop_back();
  for (char& ch : chars) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  text = chars;
  return true;
}

bool real_numeric_scalar(const mxArray* array) {
  return mxIsNumeric(array) && !mxIsComplex(array) && !mxIsSparse(array) && mxGetNumberOfElements(array) == 1;
}

// An integer from 0 to 2^32 - 1 held in a double.
bool whole_word(double value, std::uint32_t& word) {
  if (!(value >= 0 && value <= 4294967295.0 && value == std::floor(value))) return false;
  word = static_cast<std::uint32_t>(value);
  return true;
}

// Such an integer in a real numeric scalar.
bool whole_state(const mxArray* array, std::uint32_t& state) {
  return array && real_numeric_scalar(array) && whole_word(mxGetScalar(array), state);
}

// 'xorshift' or 'philox', in any case.
bool generator_named(const mxArray* array, bool& philox) {
  std::string name;
  if (!text_of(array, name) || (name != "xorshift" && name != "philox")) return false;
  philox = name == "philox";
  return true;
}

// [key1 key2 word_low word_high]: four whole words in a real double array.
bool philox_position(const mxArray* array, Position& at) {
  if (!array || !mxIsDouble(array) || mxIsComplex(array) || mxIsSparse(array) || mxGetNumberOfElements(array) != 4)
    return false;
  const std::vector<double> values = sh::values_of(array);
  std::uint32_t words[4];
  for (int k = 0; k < 4; ++k)
    if (!whole_word(values[k], words[k])) return false;
  at.key = {words[0], words[1]};
  at.word = words[2] | std::uint64_t{words[3]} << 32;
  return true;
}

// Whole words in a real numeric scalar, at most `largest`.
bool whole_scalar(const mxArray* array, double largest, std::uint32_t& word) {
  return array && real_numeric_scalar(array) && whole_word(mxGetScalar(array), word) && word <= largest;
}

// A struct as mixdraw('state') returns it, as the help describes its
// restore: state, clock and generator (none: xorshift) as 0.2.0 read them;
// the other generator's part from its own field, which must agree where it
// repeats the chosen one's; absent parts as documented (an xorshift state X:
// the Philox key [X 1] at word 0; Philox words [k1 k2 ...]: the xorshift
// state of seed k1 XOR k2, or of seed 1 for 0); substream 0 unless given.
// Returns "" or the refusal's identifier.
std::string saved_fields(const mxArray* saved, Position& at, bool& clock) {
  if (mxGetNumberOfElements(saved) != 1) return "mixdraw:savedState";
  const mxArray* generator = sh::field_of(saved, "generator");
  const mxArray* flag = sh::field_of(saved, "clock");
  at.philox = false;
  if (generator && !generator_named(generator, at.philox)) return "mixdraw:savedState";
  if (!flag || !(mxIsLogical(flag) || real_numeric_scalar(flag)) || mxGetNumberOfElements(flag) != 1)
    return "mixdraw:savedState";
  // 0 or 1: any other value would read as "on" and make the stream unseeded.
  const double flag_value = mxGetScalar(flag);
  if (!(flag_value == 0 || flag_value == 1)) return "mixdraw:savedState";
  clock = flag_value == 1;
  const mxArray* state = sh::field_of(saved, "state");
  if (at.philox ? !philox_position(state, at) : !whole_scalar(state, 4294967295.0, at.state))
    return "mixdraw:savedState";
  if (const mxArray* xorshift = sh::field_of(saved, "xorshift")) {
    std::uint32_t value;
    if (!whole_scalar(xorshift, 4294967295.0, value) || (!at.philox && value != at.state)) return "mixdraw:savedState";
    at.state = value;
  } else if (at.philox) {
    const std::uint32_t seed = at.key[0] ^ at.key[1];
    at.state = sampler::seed_state(seed != 0 ? seed : 1);
  }
  if (const mxArray* philox = sh::field_of(saved, "philox")) {
    Position words;
    if (!philox_position(philox, words) || (at.philox && (words.key != at.key || words.word != at.word)))
      return "mixdraw:savedState";
    at.key = words.key;
    at.word = words.word;
  } else if (!at.philox) {
    at.key = {at.state, 1};
    at.word = 0;
  }
  at.substream = 0;
  if (const mxArray* substream = sh::field_of(saved, "substream"))
    if (!whole_scalar(substream, 2147483647.0, at.substream)) return "mixdraw:savedState";
  return at.state == 0 && !clock ? "mixdraw:zeroSeed" : "";
}

// A refused call changes nothing: no output, nothing left behind, the
// generator where it was, and nothing allocated unless memory ran out.
void check_untouched(const sh::CallResult& result, const Session& session) {
  require(!result.message.empty(), "a refused call without a message");
  require(module_xorshift() == session.at.state, "a refused call moved the generator: " + result.message);
  require(result.unfreed == 0, "a refused call left blocks behind");
  for (mxArray* output : result.outputs) require(output == nullptr, "a refused call created an output");
  if (result.identifier != out_of_memory)
    require(result.allocations == 0, "a refused call allocated first: " + result.message);
}

void check_refused_with(const sh::CallResult& result, const Session& session, const std::string& identifier) {
  require(result.failed, "accepted a call that the help refuses with " + identifier);
  require(result.identifier == identifier, "refused with " + result.identifier + ", the help says " + identifier);
  check_untouched(result, session);
}

std::vector<double> philox_words_of(const Position& at) {
  return {static_cast<double>(at.key[0]), static_cast<double>(at.key[1]), static_cast<double>(at.word & 0xffffffffu),
          static_cast<double>(at.word >> 32)};
}

// A saved state as the help describes it: the chosen generator's part, the
// clock flag, the generator's name, both generators' parts and the substream.
void check_saved(const mxArray* saved, const Position& at, bool clock) {
  require(saved && mxIsStruct(saved), "the saved state is not a struct");
  const mxArray* saved_clock = sh::field_of(saved, "clock");
  std::string name;
  require(text_of(sh::field_of(saved, "generator"), name) && name == (at.philox ? "philox" : "xorshift"),
          "the saved state names another generator");
  const std::vector<double> xorshift{static_cast<double>(at.state)};
  auto holds = [saved](const char* field, const std::vector<double>& values) {
    const mxArray* array = sh::field_of(saved, field);
    require(array && mxIsDouble(array) && sh::values_of(array) == values,
            std::string("the saved state's ") + field + " is not the generator's");
  };
  holds("state", at.philox ? philox_words_of(at) : xorshift);
  holds("xorshift", xorshift);
  holds("philox", philox_words_of(at));
  holds("substream", {static_cast<double>(at.substream)});
  require(saved_clock && mxIsLogical(saved_clock) && (mxGetScalar(saved_clock) != 0) == clock,
          "the saved clock flag is wrong");
}

// The xorshift stream counts its steps from its present state on.
void count_from_here(Session& session, std::uint32_t seed) {
  session.counting = true;
  session.steps_unknown = false;
  session.steps = 0;
  session.period = sampler::state_period(session.at.state);
  session.seed = seed;
}

const char* const unknown_control_message =
    "A text first input must be a control word: 'seed', 'state', 'laststate', 'generator' or 'threads'";

// 'seed' and 'state', as the help describes them.
// mixdraw:seedNotDisjoint is said once a process: the module's flag lives as
// long as this one does.
bool not_disjoint_said = false;

// The seed warning a seeding call must give: once a process, for the
// xorshift stream and a seed above the disjoint range; no other warning.
void check_seed_warning(const sh::CallResult& result, std::uint32_t seed, const Session& session) {
  const bool due = !session.at.philox && seed > sampler::disjoint_seeds && !not_disjoint_said;
  require(result.warnings.size() == (due ? 1u : 0u), "a seeding call warned otherwise than documented");
  if (!due) return;
  require(result.warnings[0].identifier == "mixdraw:seedNotDisjoint", "warned " + result.warnings[0].identifier);
  not_disjoint_said = true;
}

// A seed as the help describes it: an integer from 0 to 2^32 - 1, or a
// 64-bit key as its two words [low high] in a real 1 x 2 double array.
bool seed_given(const mxArray* array, std::uint64_t& seed) {
  std::uint32_t low;
  if (array && mxIsDouble(array) && !mxIsComplex(array) && !mxIsSparse(array) && sh::dims_of(array) == std::vector<mwSize>{1, 2}) {
    const std::vector<double> words = sh::values_of(array);
    std::uint32_t high;
    if (!whole_word(words[0], low) || !whole_word(words[1], high)) return false;
    seed = low | std::uint64_t{high} << 32;
    return true;
  }
  if (!whole_state(array, low)) return false;
  seed = low;
  return true;
}

void check_seed_or_state(const std::string& word, const Call& call, const sh::CallResult& result, Session& session) {
  Position at = session.at;
  std::uint64_t seed = 0;
  bool clock = session.clock;
  bool from_integer = false, restored = false;
  std::string refusal;
  std::string argument_word;
  std::uint32_t substream = 0;
  const std::size_t n = call.inputs.size();
  if (word == "state") {
    if (n != 1 || call.nlhs > 1) refusal = "mixdraw:usage";
  } else if ((n != 2 && n != 4) || call.nlhs != 0) {
    refusal = "mixdraw:usage";
  } else if (n == 4) {
    // 'seed', s, 'substream', j: with Philox chosen, j from 0 to 2^31 - 1.
    from_integer = text_of(call.inputs[2], argument_word) && argument_word == "substream" && session.at.philox &&
                   seed_given(call.inputs[1], seed) && seed != 0 &&
                   whole_scalar(call.inputs[3], 2147483647.0, substream);
    if (!from_integer) refusal = "mixdraw:substreamUsage";
    clock = false;
  } else if (text_of(call.inputs[1], argument_word) && argument_word == "shuffle") {
    clock = true;
  } else if (mxIsStruct(call.inputs[1])) {
    refusal = saved_fields(call.inputs[1], at, clock);
    restored = refusal.empty();
  } else if (seed_given(call.inputs[1], seed)) {
    from_integer = true;
    clock = false;
    if (seed == 0) refusal = "mixdraw:zeroSeed";  // state 0 without the clock repeats itself
  } else {
    refusal = "mixdraw:usage";
  }
  if (!refusal.empty()) return check_refused_with(result, session, refusal);

  require(!result.failed, "refused a control call that the help accepts: " + result.message);
  if (word == "state") {
    check_saved(result.outputs[0], session.at, session.clock);
    require(module_xorshift() == session.at.state, "saving the state changed it");
    session.latest_saved = result.outputs[0];
    return;
  }
  require(result.outputs[0] == nullptr, "a seed call returned something");
  if (from_integer) {
    // What state a seed gives is the module's choice; that it is always the
    // same one, and on a long cycle, is documented. The Philox key is the
    // seed's words [low high] at word 0 of the substream, and the xorshift
    // stream is that of seed low XOR high (1 for 0).
    at.key = {static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32)};
    const std::uint32_t xorshift_seed = (at.key[0] ^ at.key[1]) != 0 ? at.key[0] ^ at.key[1] : 1;
    check_seed_warning(result, xorshift_seed, session);
    require(sampler::on_long_cycle(module_xorshift()),
            "seed " + std::to_string(xorshift_seed) + " started on a short cycle");
    for (const auto& [earlier, seeded_state] : session.seeded)
      if (earlier == xorshift_seed) require(module_xorshift() == seeded_state, "one seed gave two states");
    session.seeded.emplace_back(xorshift_seed, module_xorshift());
    at.state = module_xorshift();
    at.word = 0;
    at.substream = substream;
    at.philox = session.at.philox;  // a seed keeps the generator
    session.at = at;
    count_from_here(session, xorshift_seed <= sampler::disjoint_seeds ? xorshift_seed : 0);
    session.seed_above_range = xorshift_seed > sampler::disjoint_seeds ? xorshift_seed : 0;
  } else {
    require(result.warnings.empty(), "a restore or 'shuffle' warned");
    session.seed_above_range = 0;
    if (restored) {
      session.at = at;
      if (clock)
        session.counting = false;
      else
        count_from_here(session, 0);
    } else {
      session.counting = false;  // 'shuffle'
    }
    session.key_due = clock;
  }
  require(module_xorshift() == session.at.state, "the seed call left another state than it names");
  session.clock = clock;
}

// Every call whose first input is text: 'seed', 'state', 'laststate',
// 'generator', 'threads', or the refusal of any other text.
void check_control(const std::string& word, const Call& call, const sh::CallResult& result, Session& session) {
  const std::size_t n = call.inputs.size();
  if (word == "seed" || word == "state") return check_seed_or_state(word, call, result, session);
  if (word == "laststate") {
    if (n != 1 || call.nlhs > 1) return check_refused_with(result, session, "mixdraw:usage");
    require(!result.failed, "refused 'laststate': " + result.message);
    check_saved(result.outputs[0], session.last_start, false);
    session.latest_saved = result.outputs[0];
    return;
  }
  if (word == "generator") {
    bool philox = false;
    if (n == 1 && call.nlhs <= 1) {
      std::string name;
      require(!result.failed && text_of(result.outputs[0], name) &&
                  name == (session.at.philox ? "philox" : "xorshift"),
              "'generator' does not name the generator in use");
    } else if (n == 2 && call.nlhs == 0 && generator_named(call.inputs[1], philox)) {
      require(!result.failed && result.outputs[0] == nullptr, "choosing the generator failed: " + result.message);
      session.at.philox = philox;
    } else {
      check_refused_with(result, session, "mixdraw:generatorUsage");
    }
    return;
  }
  if (word == "threads") {
    const double count = n == 2 && real_numeric_scalar(call.inputs[1]) ? mxGetScalar(call.inputs[1]) : 0;
    if (n == 1 && call.nlhs <= 1) {
      require(!result.failed && result.outputs[0] && mxGetScalar(result.outputs[0]) == session.threads,
              "'threads' does not give the thread count");
    } else if (n == 2 && call.nlhs == 0 && count >= 1 && count <= 256 && count == std::floor(count)) {
      require(!result.failed && result.outputs[0] == nullptr, "setting the thread count failed: " + result.message);
      session.threads = static_cast<int>(count);
    } else {
      check_refused_with(result, session, "mixdraw:threadsUsage");
    }
    return;
  }
  check_refused_with(result, session, "mixdraw:unknownControl");
  require(result.message == unknown_control_message, "the message is not the documented one");
}

// --- Warnings: each documented identifier and the condition it warns of.

enum class Verdict { must_not, may, must };

struct Drawn {
  const model::Verdict& verdict;
  const model::Explicit& arrays;
  const std::vector<double>& factor;  // the core's Cholesky factors of the explicit blocks
  const std::vector<const mxArray*>& inputs;
  Verdict stream_repeats, stream_overlap, seed_not_disjoint;  // worked out from the session's stream
};

enum { IN_N = 0, IN_MU, IN_SIGMA, IN_P };

Verdict at_least(Verdict a, Verdict b) { return std::max(a, b); }

bool any_of_input(const Drawn& x, int place, bool (*fault)(double)) {
  if (static_cast<int>(x.inputs.size()) <= place) return false;
  const std::vector<double> values = sh::values_of(x.inputs[place]);
  return std::any_of(values.begin(), values.end(), fault);
}

bool is_bad_weight(double w) { return std::isnan(w) || w < 0; }
bool is_not_finite(double v) { return !std::isfinite(v); }

// A factor that is not that of a positive definite block: a pivot that is
// not positive, or a value that is NaN or infinite.
Verdict indefinite_block(const Drawn& x) {
  const std::int64_t d = x.verdict.d;
  for (std::int64_t b = 0; b < x.verdict.M * x.verdict.c; ++b) {
    const double* block = x.factor.data() + d * d * b;
    for (std::int64_t k = 0; k < d * d; ++k)
      if (!std::isfinite(block[k]) || (k % (d + 1) == 0 && !(block[k] > 0))) return Verdict::must;
  }
  return Verdict::must_not;
}

// A weight that is NaN or negative, where weights are read (M > 1); a
// single component's weight, never read, may be warned of.
Verdict invalid_weight(const Drawn& x) {
  if (x.verdict.M > 1 && std::any_of(x.arrays.p.begin(), x.arrays.p.end(), is_bad_weight)) return Verdict::must;
  return x.verdict.forms.weights_given && any_of_input(x, IN_P, is_bad_weight) ? Verdict::may : Verdict::must_not;
}

// No uniform reaches 1; the largest one the generator gives is a hair below.
const double largest_uniform = sampler::uniform_from(0x7fffffffu);

// Whether mixture k has a component with a positive weight after weights
// that already sum to 1 or more (must); from the largest uniform up to 1 it
// is unreachable too, and may be warned of.
Verdict unreachable_in(const Drawn& x, std::int64_t k) {
  const std::int64_t M = x.verdict.M;
  Verdict verdict = Verdict::must_not;
  const double* weights = x.arrays.p.data() + M * k;
  double before = M > 1 ? weights[0] : 0;
  for (std::int64_t m = 1; m < M; before += weights[m], ++m)
    if (weights[m] > 0 && before >= largest_uniform) verdict = at_least(verdict, before >= 1 ? Verdict::must : Verdict::may);
  return verdict;
}

Verdict unreachable_component(const Drawn& x) {
  Verdict verdict = Verdict::must_not;
  for (std::int64_t k = 0; k < x.verdict.c; ++k) verdict = at_least(verdict, unreachable_in(x, k));
  return verdict;
}

Verdict stream_repeats(const Drawn& x) { return x.stream_repeats; }
Verdict stream_overlap(const Drawn& x) { return x.stream_overlap; }
Verdict seed_not_disjoint(const Drawn& x) { return x.seed_not_disjoint; }

// A mixture whose weights sum to more than 4*M*eps away from 1, unless it
// has an unreachable component (that warning tells it instead). The sum's
// own rounding blurs the bound: near it, a warning may come or not. A single
// weight is never read: it may be warned of.
Verdict weights_not_normalised(const Drawn& x) {
  const std::int64_t M = x.verdict.M;
  if (!x.verdict.forms.weights_given) return Verdict::must_not;
  if (M == 1) return Verdict::may;
  const double eps = std::numeric_limits<double>::epsilon();
  Verdict verdict = Verdict::must_not;
  for (std::int64_t k = 0; k < x.verdict.c; ++k) {
    double sum = 0;
    for (std::int64_t m = 0; m < M; ++m) sum += x.arrays.p[m + M * k];
    const double off = std::fabs(sum - 1);
    Verdict here = Verdict::must_not;
    if (std::isnan(off) || off > 3 * static_cast<double>(M) * eps) here = Verdict::may;
    if (off > 5 * static_cast<double>(M) * eps) here = Verdict::must;
    const Verdict unreachable = unreachable_in(x, k);
    if (unreachable == Verdict::must) here = Verdict::must_not;
    if (unreachable == Verdict::may) here = std::min(here, Verdict::may);
    verdict = at_least(verdict, here);
  }
  return verdict;
}

// mu with several components and no weights: component 1 only is drawn.
Verdict weights_omitted(const Drawn& x) {
  const model::Forms& f = x.verdict.forms;
  return f.has_mu && f.mu_components > 1 && !f.weights_given ? Verdict::must : Verdict::must_not;
}

// sigma or p holding more blocks or weights than the mixtures use: M blocks
// for each mixture (one set for a grid that shares it), M weights for each
// mixture. Without weights and with several means, only each mixture's first
// block is used and weightsOmitted tells it: surplus blocks may be warned of.
// A single component's weights, never read, and a grid with no mixtures
// (nothing used) may be warned of too.
Verdict extra_blocks(const Drawn& x) {
  const model::Verdict& v = x.verdict;
  const model::Forms& f = v.forms;
  Verdict verdict = Verdict::must_not;
  if (f.has_sigma && v.d > 0) {
    const double held = static_cast<double>(mxGetNumberOfElements(x.inputs[IN_SIGMA]));
    const double per_block = static_cast<double>(f.sigma_variances ? v.d : v.d * v.d);
    const double used = per_block * static_cast<double>(v.M) * static_cast<double>(f.sigma_shared ? 1 : v.c);
    if (held > used) {
      const bool told_otherwise = v.c == 0 || (!f.weights_given && f.mu_components > 1);
      verdict = told_otherwise ? Verdict::may : Verdict::must;
    }
  }
  if (f.weights_given) {
    const double held = static_cast<double>(mxGetNumberOfElements(x.inputs[IN_P]));
    const double full = static_cast<double>(v.M) * static_cast<double>(f.p_shared ? 1 : v.c);
    if (held > full) verdict = at_least(verdict, v.M > 1 && v.c > 0 ? Verdict::must : Verdict::may);
  }
  return verdict;
}

// A block drawn from whose lower triangle differs from its upper one by more
// than 16*d*eps times the largest of the two values and sqrt(|S(r,r)*S(s,s)|);
// the products' rounding blurs the bound, and values that are not finite
// have no such scale: those, and any difference in a block not drawn from,
// may be warned of.
Verdict asymmetric_sigma(const Drawn& x) {
  const model::Forms& f = x.verdict.forms;
  const std::int64_t d = x.verdict.d;
  if (!f.has_sigma || f.sigma_variances || d < 2) return Verdict::must_not;
  const double bound = 16 * static_cast<double>(d) * std::numeric_limits<double>::epsilon();
  Verdict verdict = Verdict::must_not;
  auto judge_blocks = [&](const std::vector<double>& blocks, bool drawn_from) {
    for (std::size_t b = 0; b + d * d <= blocks.size(); b += d * d)
      for (std::int64_t r = 0; r < d; ++r)
        for (std::int64_t s = r + 1; s < d; ++s) {
          const double upper = blocks[b + r + d * s], lower = blocks[b + s + d * r];
          if (upper == lower || (std::isnan(upper) && std::isnan(lower))) continue;
          const double scale = std::max({std::fabs(upper), std::fabs(lower),
                                         std::sqrt(std::fabs(blocks[b + r * (d + 1)] * blocks[b + s * (d + 1)]))});
          const double off = std::fabs(upper - lower);
          if (!drawn_from || !std::isfinite(off) || !std::isfinite(scale) || off > 0.9 * bound * scale)
            verdict = at_least(verdict, Verdict::may);
          if (drawn_from && std::isfinite(off) && std::isfinite(scale) && off > 1.1 * bound * scale)
            verdict = Verdict::must;
        }
  };
  judge_blocks(x.arrays.sigma, true);
  if (verdict != Verdict::must) judge_blocks(sh::values_of(x.inputs[IN_SIGMA]), false);
  return verdict;
}

// NaN or Inf among the means drawn from; in unread means it may be warned of.
Verdict non_finite_mean(const Drawn& x) {
  if (std::any_of(x.arrays.mu.begin(), x.arrays.mu.end(), is_not_finite)) return Verdict::must;
  return any_of_input(x, IN_MU, is_not_finite) ? Verdict::may : Verdict::must_not;
}

// Each fires when its condition may hold, and must when it clearly does.
struct WarningRule {
  const char* identifier;
  Verdict (*condition)(const Drawn&);
};

// Every warning `help mixdraw` documents.
const WarningRule warning_rules[] = {
    {"mixdraw:notPositiveDefinite", indefinite_block},
    {"mixdraw:invalidWeight", invalid_weight},
    {"mixdraw:unreachableComponent", unreachable_component},
    {"mixdraw:streamRepeats", stream_repeats},
    {"mixdraw:streamOverlap", stream_overlap},
    {"mixdraw:seedNotDisjoint", seed_not_disjoint},
    {"mixdraw:weightsNotNormalised", weights_not_normalised},
    {"mixdraw:weightsOmitted", weights_omitted},
    {"mixdraw:extraBlocks", extra_blocks},
    {"mixdraw:asymmetricSigma", asymmetric_sigma},
    {"mixdraw:nonFiniteMean", non_finite_mean},
};

void check_warnings(const sh::CallResult& result, const Drawn& drawn) {
  std::vector<std::string> seen;
  for (const sh::HostWarning& warning : result.warnings) {
    require(std::find(seen.begin(), seen.end(), warning.identifier) == seen.end(),
            "warned twice of " + warning.identifier);
    seen.push_back(warning.identifier);
    const auto rule = std::find_if(std::begin(warning_rules), std::end(warning_rules), [&](const WarningRule& r) {
      return warning.identifier == r.identifier;
    });
    require(rule != std::end(warning_rules), "an undocumented warning: " + warning.identifier);
    require(rule->condition(drawn) != Verdict::must_not,
            "warned of " + warning.identifier + " without its condition: " + warning.message);
  }
  for (const WarningRule& rule : warning_rules)
    if (rule.condition(drawn) == Verdict::must)
      require(std::find(seen.begin(), seen.end(), rule.identifier) != seen.end(),
              std::string("no warning ") + rule.identifier + " although its condition holds");
}

// --- A drawing call against the model and the core.

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

std::string dims_text(const std::vector<mwSize>& dims) {
  std::string text;
  for (mwSize d : dims) text += (text.empty() ? "" : " x ") + std::to_string(d);
  return text;
}

void check_output(const mxArray* output, const std::vector<mwSize>& shape, const char* name) {
  require(output && mxIsDouble(output) && !mxIsComplex(output), std::string("no real double ") + name);
  require(sh::dims_of(output) == shape,
          std::string(name) + " are " + dims_text(sh::dims_of(output)) + ", documented " + dims_text(shape));
}

struct CoreDraw {
  std::vector<double> samples, components, factor;
  std::uint32_t end_state;  // xorshift
  std::uint64_t steps;      // xorshift steps taken, the slow path's among them
};

// The core's plain draw of the explicit arrays from `start`: the xorshift
// stream, or Philox on a single thread. Leaves the xorshift generator
// wherever its draw ends.
CoreDraw core_draw(const model::Verdict& v, const model::Explicit& arrays, const Position& start) {
  const std::int64_t d = v.d, M = v.M, N = v.N, c = v.c, e = v.e;
  // c first, and one sample's scratch only for a sample: without mixtures d
  // may be near 2^31.
  const std::int64_t one_sample = N * c * e > 0 ? d : 0;
  CoreDraw core{std::vector<double>(c * e * N * d), std::vector<double>(c * e * N), std::vector<double>(c * M * d * d),
                0, 0};
  std::vector<double> z(one_sample), y(one_sample), sums(M);
  sampler::build_tables_once();
  sampler::draw_request request =
      sampler::draw_request::packed(arrays.mu.data(), arrays.sigma.data(), arrays.p.data(), static_cast<int>(d),
                                    static_cast<int>(M), static_cast<int>(N), static_cast<int>(c), static_cast<int>(e));
  request.samples = core.samples.data();
  request.components = core.components.data();
  request.factor = core.factor.data();
  request.z = z.data();
  request.y = y.data();
  request.running_sums = sums.data();
  if (start.philox) {
    sampler::mixdraw_philox(request, start.key, start.substream, start.word, 1);
    return core;
  }
  sampler::xorshift_generator generator;
  generator.jsr = start.state;
  sampler::mixdraw(request, generator);
  core.end_state = generator.jsr;
  core.steps = static_cast<std::uint64_t>(N * c * e * (1 + d)) + generator.slow_path_steps;
  return core;
}

// Where the session's xorshift draw starts when the clock is mixed in at
// `second`: the state XOR the second. (A Philox draw starts where the
// session stands: its key is either seeded or taken from entropy.)
Position start_at(const Session& session, std::time_t second) {
  Position start = session.at;
  if (session.clock && !start.philox) start.state ^= static_cast<std::uint32_t>(second);
  return start;
}

// Entropy keys taken so far in this process: each must be new.
std::vector<sampler::philox_key> entropy_keys;

// The first draw of an unseeded stream takes the Philox key from entropy,
// at word 0 of substream 0: learnt from the module's saved state, which must
// hold a key never seen before.
void learn_entropy_key(Session& session) {
  if (!session.clock || !session.key_due) return;
  session.key_due = false;
  const sh::CallResult saved = sh::call(1, {sh::text("state")});
  require(!saved.failed, "'state' failed after a draw");
  const std::vector<double> words = sh::values_of(sh::field_of(saved.outputs[0], "philox"));
  require(words.size() == 4, "no Philox words in the saved state");
  const sampler::philox_key key{static_cast<std::uint32_t>(words[0]), static_cast<std::uint32_t>(words[1])};
  require(std::find(entropy_keys.begin(), entropy_keys.end(), key) == entropy_keys.end(),
          "an unseeded stream took a Philox key taken before");
  entropy_keys.push_back(key);
  session.at.key = key;
  session.at.word = 0;
  session.at.substream = 0;
}

// The xorshift part of 'laststate' after an unseeded Philox draw: the state
// an xorshift draw would have started from with the clock mixed in during
// the call (never 0), learnt from the module and checked to be one of the
// seconds the call spanned.
std::uint32_t clock_mixed_part(std::time_t before, std::time_t after) {
  const sh::CallResult last = sh::call(1, {sh::text("laststate")});
  require(!last.failed, "'laststate' failed after a draw");
  const auto part = static_cast<std::uint32_t>(sh::values_of(sh::field_of(last.outputs[0], "xorshift"))[0]);
  bool found = false;
  for (std::time_t second : {before, after}) {
    const auto mixed = module_xorshift() ^ static_cast<std::uint32_t>(second);
    found |= part == (mixed != 0 ? mixed : sampler::seed_state(static_cast<std::uint32_t>(second)));
  }
  require(found, "the xorshift part of 'laststate' is not the clock-mixed state");
  return part;
}

// Full cycles of `period` that `steps` steps have passed.
std::uint64_t cycles_passed(std::uint64_t steps, std::uint64_t period) { return steps > 0 ? (steps - 1) / period : 0; }

// The stream warnings of an xorshift draw of `steps` steps from `start`: a
// seeded or restored stream counts its steps since then; any other warns of
// repeats within the call. Seeds 1 to 1015 keep 2^22 steps to themselves.
std::pair<Verdict, Verdict> stream_verdicts(const Session& session, const Position& start, std::uint64_t steps) {
  if (start.philox) return {Verdict::must_not, Verdict::must_not};
  const Verdict within_call = steps > sampler::state_period(start.state) ? Verdict::must : Verdict::must_not;
  if (!session.counting) return {within_call, Verdict::must_not};
  if (session.steps_unknown) return {at_least(within_call, Verdict::may), session.seed != 0 ? Verdict::may : Verdict::must_not};
  const std::uint64_t after = session.steps + steps;
  const bool repeats = cycles_passed(after, session.period) > cycles_passed(session.steps, session.period);
  const bool overlaps = session.seed != 0 && after > sampler::segment_steps;
  return {repeats ? Verdict::must : Verdict::must_not, overlaps ? Verdict::may : Verdict::must_not};
}

void run_draw(const Call& call, Session& session) {
  const model::Verdict verdict = model::judge(call.nlhs, call.inputs);
  const bool may_run_out = !verdict.refusal && verdict.largest_array * sizeof(double) > host_limit_bytes;
  const double all_components = static_cast<double>(verdict.M) * static_cast<double>(verdict.c);
  if (!verdict.refusal && !may_run_out &&
      (std::max(verdict.steps, all_components) > work_budget ||
       (verdict.drawn_in_full && verdict.full_form_work > full_form_budget)))
    return;

  const std::time_t clock_before = std::time(nullptr);
  const sh::CallResult result = sh::call(call.nlhs, call.inputs);
  const std::time_t clock_after = std::time(nullptr);
  fuzz::context += ": " + (result.failed ? result.identifier + " " + result.message : "accepted");
  require(!result.wrote_past_slots, "stored past the output slots");
  require(result.failed || result.unfreed == 0, "left blocks for the host to reclaim");

  if (verdict.refusal) {
    check_refused_with(result, session, verdict.refusal->identifier);
    require(result.message == verdict.refusal->message, "the message is not the documented one");
    return;
  }
  // A keyed Philox stream refuses a draw whose words would pass its
  // substream's last position, 2^64 - 1, before anything is allocated.
  const bool keyed = !(session.clock && session.key_due);
  if (session.at.philox && keyed &&
      static_cast<std::uint64_t>(verdict.steps) > ~std::uint64_t{0} - session.at.word)
    return check_refused_with(result, session, "mixdraw:streamExhausted");
  if (result.failed) {
    require(may_run_out && result.identifier == out_of_memory,
            "refused a call that the help accepts: " + result.identifier);
    return check_untouched(result, session);
  }
  check_output(result.outputs[0], verdict.samples_shape, "samples");
  if (call.nlhs > 1) check_output(result.outputs[1], verdict.components_shape, "component numbers");

  const std::uint32_t after_call = module_xorshift();
  // An xorshift draw from a seed above the disjoint range warns, once.
  const bool not_disjoint_due = !session.at.philox && session.seed_above_range != 0 && !not_disjoint_said;
  if (not_disjoint_due) not_disjoint_said = true;
  const std::uint64_t words = static_cast<std::uint64_t>(verdict.steps);
  // A call that could have run out is drawn again only if its explicit
  // arrays are small and its draw short; else the session follows the
  // generator (the second of the call's start, for a clock).
  const double explicit_elements = std::max(
      {all_components * static_cast<double>(verdict.d * verdict.d), verdict.steps, all_components});
  learn_entropy_key(session);
  if (explicit_elements * sizeof(double) > host_limit_bytes || verdict.steps > work_budget ||
      verdict.full_form_work > full_form_budget) {
    session.last_start = start_at(session, clock_before);
    if (session.clock && session.at.philox) session.last_start.state = clock_mixed_part(clock_before, clock_after);
    session.at = session.last_start;
    session.at.state = after_call;
    if (session.at.philox) session.at.word += words;
    session.steps_unknown = true;
    return;
  }
  // The start: the session's position, with the clock mixed in when it is
  // on: the second before the call or, if it changed during the call, the
  // one after.
  const model::Explicit arrays = model::explicit_form(verdict, call.inputs);
  const std::vector<double> samples = sh::values_of(result.outputs[0]);
  Position start = start_at(session, clock_before);
  CoreDraw core = core_draw(verdict, arrays, start);
  const bool drawn_otherwise = start.philox ? !same_bits(samples, core.samples) : core.end_state != after_call;
  if (session.clock && clock_after != clock_before && drawn_otherwise) {
    start = start_at(session, clock_after);
    core = core_draw(verdict, arrays, start);
  }
  require(start.philox || after_call == core.end_state, "the generator's state after the call is not the core's");
  require(same_bits(samples, core.samples), "the samples are not the core's");
  if (call.nlhs > 1)
    require(same_bits(sh::values_of(result.outputs[1]), core.components), "the component numbers are not the core's");
  const auto [repeats, overlap] = stream_verdicts(session, start, core.steps);
  check_warnings(result, {verdict, arrays, core.factor, call.inputs, repeats, overlap,
                          not_disjoint_due ? Verdict::must : Verdict::must_not});

  session.last_start = start;
  if (session.clock && start.philox) session.last_start.state = clock_mixed_part(clock_before, clock_after);
  session.at = start;
  if (start.philox) {
    session.at.word += words;
  } else {
    session.at.state = core.end_state;
    session.steps += core.steps;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider bytes(data, size);
  sh::set_allocation_limit(host_limit_bytes);
  // A fixed stream to start from, whatever the previous input left: the
  // default generator, a known thread count, seed 1, and a draw of nothing
  // from there for 'laststate'.
  Session session;
  session.threads = 2;
  for (const std::vector<const mxArray*>& setup :
       {std::vector<const mxArray*>{sh::text("generator"), sh::text("xorshift")},
        std::vector<const mxArray*>{sh::text("threads"), sh::scalar(session.threads)},
        std::vector<const mxArray*>{sh::text("seed"), sh::scalar(1)}, std::vector<const mxArray*>{sh::scalar(0)}})
    require(!sh::call(0, setup).failed, "the session's setup failed");
  require(sampler::on_long_cycle(module_xorshift()), "seed 1 started on a short cycle");
  session.at.state = module_xorshift();
  session.at.key = {1, 0};
  session.last_start = session.at;
  count_from_here(session, 1);
  session.seeded.emplace_back(1, session.at.state);

  for (int calls = bytes.ConsumeIntegralInRange(1, 4); calls > 0; --calls) {
    const Call call = bytes.ConsumeIntegralInRange(0, 9) < 6 ? draw_call(bytes) : control_call(bytes, session.latest_saved);
    fuzz::set_context("mixdraw with " + fuzz::describe(call.nlhs, call.inputs));
    std::string word;
    if (!call.inputs.empty() && text_of(call.inputs[0], word)) {
      const sh::CallResult result = sh::call(call.nlhs, call.inputs);
      fuzz::context += ": " + result.identifier + " " + result.message;
      check_control(word, call, result, session);
    } else {
      run_draw(call, session);
    }
  }
  sh::reset();
  return 0;
}
