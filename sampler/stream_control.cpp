#include "sampler/stream_control.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "host/mex_support.h"
#include "sampler/generator.h"
#include "sampler/period.h"

namespace stream_control {
namespace {

bool mix_clock = true;

constexpr char usage_message[] =
    "Use mixdraw('seed', s) with s an integer from 1 to 2^32 - 1, 'shuffle' or a state saved by "
    "mixdraw('state'), or saved = mixdraw('state')";
constexpr char zero_seed_message[] =
    "Seed 0 is refused: the generator's state 0 repeats itself forever (every uniform is 0.5, every "
    "normal 0.0)";
constexpr char saved_state_message[] =
    "A saved state must be the struct that mixdraw('state') returns, with fields state and clock";

const char* const state_fields[] = {"state", "clock"};

[[noreturn]] void fail_usage() { host::raise_error("mixdraw:usage", usage_message); }

// Control words match in any case: 'seed', 'Seed', 'SEED'.
bool text_equals(const mxArray* array, const char* expected) {
  char text[16];
  // The length too: text with a NUL inside would otherwise match up to it.
  if (!mxIsChar(array) || mxGetNumberOfElements(array) != std::strlen(expected) ||
      mxGetString(array, text, sizeof text) != 0)
    return false;
  for (char* ch = text; *ch; ++ch) *ch = static_cast<char>(std::tolower(static_cast<unsigned char>(*ch)));
  return std::strcmp(text, expected) == 0;
}

// A fixed bijection of the 32-bit integers that spreads small and
// consecutive seeds over the whole state space.
std::uint32_t scramble(std::uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

// An integer from 0 to 2^32 - 1 held in a real numeric scalar.
bool read_state(const mxArray* array, std::uint32_t& state) {
  if (!array || !host::is_real_numeric_scalar(array)) return false;
  const double value = mxGetScalar(array);
  if (!(value >= 0.0 && value <= 4294967295.0 && value == std::floor(value))) return false;
  state = static_cast<std::uint32_t>(value);
  return true;
}

bool read_flag(const mxArray* array, bool& flag) {
  if (!array || !(mxIsLogical(array) || host::is_real_numeric_scalar(array)) || mxGetNumberOfElements(array) != 1)
    return false;
  flag = mxGetScalar(array) != 0.0;
  return true;
}

void save_state(mxArray* plhs[]) {
  mxArray* saved = mxCreateStructMatrix(1, 1, 2, const_cast<const char**>(state_fields));
  mxSetField(saved, 0, "state", mxCreateDoubleScalar(sampler::jsr));
  mxSetField(saved, 0, "clock", mxCreateLogicalScalar(mix_clock));
  plhs[0] = saved;
}

void seed(const mxArray* argument) {
  std::uint32_t state = sampler::jsr;
  bool clock = false;
  bool from_integer = false;
  if (text_equals(argument, "shuffle")) {
    clock = true;
  } else if (mxIsStruct(argument)) {
    if (mxGetNumberOfElements(argument) != 1 || !read_state(mxGetField(argument, 0, "state"), state) ||
        !read_flag(mxGetField(argument, 0, "clock"), clock))
      host::raise_error("mixdraw:savedState", saved_state_message);
  } else if (read_state(argument, state)) {
    from_integer = true;
  } else {
    fail_usage();
  }
  // State 0 is the load state: harmless while the clock is mixed in, a
  // constant stream once it is not.
  if (state == 0 && !clock) host::raise_error("mixdraw:zeroSeed", zero_seed_message);
  sampler::jsr = from_integer ? seed_state(state) : state;
  mix_clock = clock;
}

}  // namespace

std::uint32_t seed_state(std::uint32_t seed) {
  // Walk the bijection's own cycle until it reaches a state on a long cycle.
  // Only 0 scrambles to 0, and seed 0 is refused, so the walk never sticks.
  std::uint32_t state = scramble(seed);
  while (!sampler::on_long_cycle(state)) state = scramble(state);
  return state;
}

bool is_control_call(int nrhs, const mxArray* prhs[]) {
  return nrhs > 0 && (text_equals(prhs[0], "seed") || text_equals(prhs[0], "state"));
}

void run(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (text_equals(prhs[0], "state") && nrhs == 1 && nlhs <= 1) return save_state(plhs);
  if (text_equals(prhs[0], "seed") && nrhs == 2 && nlhs == 0) return seed(prhs[1]);
  fail_usage();
}

bool clock_mixing() { return mix_clock; }

}  // namespace stream_control
