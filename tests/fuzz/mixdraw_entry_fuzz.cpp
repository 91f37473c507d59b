// Fuzzes the mixdraw entry through the substitute host. The bytes decide the
// calls of one session: the number of inputs and of outputs asked for, each
// input's class, shape and values, and control calls ('seed', 'state').
// Every call must either be refused cleanly (a message, no output, nothing
// allocated, the generator untouched) or return outputs of the documented
// shapes with component numbers from 1 to M. The sanitizers add the rest: no
// read past an input's data, no undefined behaviour, nothing leaked.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/mex_support.h"
#include "sampler/generator.h"
#include "tests/fuzz/fuzz_arrays.h"

namespace {

namespace sh = substitute_host;
using fuzz::require;

enum { IN_N = 0, IN_MU, IN_SIGMA, IN_P, IN_FIRST_EXTRA_SIZE };

// Arrays the host may hand out: a draw of 1 Mi doubles is still quick; a
// larger request ends the call as a real host's out-of-memory does.
constexpr std::size_t host_limit_bytes = std::size_t{8} << 20;
constexpr fuzz::Limits input_limits{std::size_t{1} << 14, false};

// A sample count or extra size as the help text documents it: truncated
// toward zero, negative and NaN counting as 0.
mwSize documented_size(const mxArray* array) {
  const std::int32_t value = host::truncate_to_int32(mxGetScalar(array));
  return value < 0 ? 0 : value;
}

// The control words match whole and in any case ('Seed', 'STATE').
bool is_control_word(const mxArray* array, const char* word) {
  if (!mxIsChar(array) || mxGetNumberOfElements(array) != std::strlen(word)) return false;
  std::string text(std::strlen(word) + 1, '\0');
  mxGetString(array, text.data(), static_cast<mwSize>(text.size()));
  text.pop_back();
  return std::equal(text.begin(), text.end(), word, [](char a, char b) { return std::tolower(a) == b; });
}

std::string dims_text(const std::vector<mwSize>& dims) {
  std::string text;
  for (mwSize d : dims) text += (text.empty() ? "" : " x ") + std::to_string(d);
  return text;
}

// d x N x n1 x ... x nl x e1 x ..., with `rows` in place of d; trailing
// singleton dimensions dropped as hosts do.
std::vector<mwSize> documented_shape(mwSize rows, const std::vector<const mxArray*>& inputs) {
  std::vector<mwSize> shape{rows, inputs.size() > IN_N ? documented_size(inputs[IN_N]) : 1};
  if (inputs.size() > IN_MU) {
    const std::vector<mwSize> mu = sh::dims_of(inputs[IN_MU]);
    shape.insert(shape.end(), mu.size() > 3 ? mu.begin() + 3 : mu.end(), mu.end());
  }
  for (std::size_t k = IN_FIRST_EXTRA_SIZE; k < inputs.size(); ++k) shape.push_back(documented_size(inputs[k]));
  while (shape.size() > 2 && shape.back() == 1) shape.pop_back();
  return shape;
}

// A call that the entry accepts draws 1 + d generator steps per sample even
// where nothing is stored (d = 0, or no component output asked for). Calls
// that would take more steps than a fuzz run can afford are skipped, unless
// an output would reach 2^31 elements: those must be refused, which is quick.
bool too_long_to_draw(const std::vector<const mxArray*>& inputs) {
  const std::vector<mwSize> shape = documented_shape(1, inputs);
  double samples = 1;
  for (mwSize d : shape) samples *= static_cast<double>(d);
  const double d = inputs.size() > IN_MU ? static_cast<double>(sh::dims_of(inputs[IN_MU])[0]) : 1.0;
  const double largest_output = samples * std::max(d, 1.0);
  return largest_output < 2147483648.0 && samples * (1 + d) > (1 << 22);
}

void check_refused(const sh::CallResult& result, std::uint32_t state_before) {
  require(!result.message.empty(), "a refused call without a message");
  require(sampler::jsr == state_before, "a refused call moved the generator: " + result.message);
  // The host's own failure, not a refusal: it reclaims what the call took.
  if (result.identifier == sh::out_of_memory_identifier) return;
  require(result.unfreed == 0, "a refused call left blocks behind");
  require(result.allocations == 0, "a refused call allocated first: " + result.message);
  for (mxArray* output : result.outputs) require(output == nullptr, "a refused call created an output");
}

void check_draw(const sh::CallResult& result, int nlhs, const std::vector<const mxArray*>& inputs) {
  const mwSize d = inputs.size() > IN_MU ? sh::dims_of(inputs[IN_MU])[0] : 1;
  const std::vector<mwSize> mu_dims = inputs.size() > IN_MU ? sh::dims_of(inputs[IN_MU]) : std::vector<mwSize>{1, 1};
  const double M = mu_dims.size() > 2 ? static_cast<double>(mu_dims[2]) : 1.0;
  const std::uint64_t unwritten = [] {
    const double marker = sh::unwritten_marker();
    std::uint64_t bits;
    std::memcpy(&bits, &marker, sizeof bits);
    return bits;
  }();

  const mxArray* samples = result.outputs[0];
  require(samples && mxIsDouble(samples) && !mxIsComplex(samples), "no real double samples");
  const std::vector<mwSize> expected = documented_shape(d, inputs);
  require(sh::dims_of(samples) == expected,
          "samples are " + dims_text(sh::dims_of(samples)) + ", documented " + dims_text(expected));
  for (double value : sh::values_of(samples)) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    require(bits != unwritten, "a sample left unwritten");
  }
  if (nlhs < 2) return;
  const mxArray* components = result.outputs[1];
  require(components && mxIsDouble(components) && !mxIsComplex(components), "no real double components");
  require(sh::dims_of(components) == documented_shape(1, inputs),
          "components are " + dims_text(sh::dims_of(components)));
  for (double k : sh::values_of(components))
    require(k >= 1 && k <= M && k == std::floor(k), "component number " + std::to_string(k));
}

// 'state' hands back a struct with the state and the clock flag; the other
// control calls change no xorshift state unless they seed or restore it. Any
// may be refused.
void check_control(const sh::CallResult& result, std::uint32_t state_before, bool saving) {
  if (result.failed) return check_refused(result, state_before);
  require(sampler::jsr == state_before || !saving, "saving the state changed it");
  if (!saving) return;
  const mxArray* saved = result.outputs[0];
  require(saved && mxIsStruct(saved), "the saved state is not a struct");
  const mxArray* state = sh::field_of(saved, "state");
  // An xorshift state is the generator's; a Philox state is four words.
  require(state && (mxGetNumberOfElements(state) == 4 || mxGetScalar(state) == sampler::jsr),
          "the saved state differs from the generator's");
  require(sh::field_of(saved, "clock") != nullptr, "the saved state has no clock");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Bytes bytes(data, size);
  sh::set_allocation_limit(host_limit_bytes);
  // A fixed stream, until the bytes ask for the clock again.
  sh::call(0, {sh::text("seed"), sh::scalar(1)});

  for (int calls = 1 + bytes.choose(3); calls > 0; --calls) {
    const int nlhs = static_cast<int>(bytes.choose(4));
    std::vector<const mxArray*> inputs(bytes.choose(8));
    for (const mxArray*& input : inputs) input = fuzz::array(bytes, input_limits);

    if (too_long_to_draw(inputs)) continue;
    const std::uint32_t state_before = sampler::jsr;
    fuzz::set_context("mixdraw with " + fuzz::describe(nlhs, inputs));
    const sh::CallResult result = sh::call(nlhs, inputs);
    fuzz::context += ": " + result.message;
    require(!result.wrote_past_slots, "stored past the output slots");
    require(result.failed || result.unfreed == 0, "left blocks for the host to reclaim");

    // Text first: a control call ('seed', 'state', 'generator', ...), never a draw.
    if (!inputs.empty() && mxIsChar(inputs[0]))
      check_control(result, state_before, is_control_word(inputs[0], "state"));
    else if (result.failed)
      check_refused(result, state_before);
    else
      check_draw(result, nlhs, inputs);
  }
  sh::reset();
  return 0;
}
