// The mixdraw entry in the substitute host: argument rules, shapes, defaults,
// output slots and allocation balance, and the draw it hands to the core.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <string>
#include <limits>
#include <vector>

#include "host/substitute/substitute_host.h"
#include "sampler/draw.h"
#include "tests/sampler/core_draw.h"
#include "sampler/generator.h"
#include "tests/sampler/module_stream_access.h"
#include "sampler/period.h"
#include "sampler/seeds.h"

namespace {

namespace sh = substitute_host;
using Dims = std::vector<mwSize>;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// An error as scripts see it: its identifier and its exact text.
struct Failure {
  const char* identifier;
  const char* message;
};
// A wrong shape and a wrong class of the same argument have separate identifiers. When a call has
// several faults only one is told; order_cases in the first test fixes which.
const Failure mu_message{"mixdraw:muShape", "mu must be (d x 1 x M x n1 x ... x nl)"};
const Failure sigma_message{"mixdraw:sigmaShape", "sigma must be (d x d x M x n1 x ... x nl)"};
const Failure p_message{"mixdraw:pShape", "p must be (1 x 1 x M x n1 x ... x nl)"};
const Failure mu_class{"mixdraw:muClass", "mu must be a real, full double array"};
const Failure sigma_class{"mixdraw:sigmaClass", "sigma must be a real, full double array"};
const Failure p_class{"mixdraw:pClass", "p must be a real, full double array"};
const Failure count_class{"mixdraw:countClass", "N must be a real numeric scalar"};
const Failure unknown_control{
    "mixdraw:unknownControl",
    "A text first input must be a control word: 'seed', 'state', 'laststate', 'generator' or 'threads'"};
const Failure extra_size_class{"mixdraw:extraSizeClass", "Extra sizes must be real numeric scalars"};
const Failure too_large{"mixdraw:tooLarge",
                       "Requested sizes are too large: every array must hold fewer than 2^31 elements"};

// The stream belongs to the module and outlasts a call, so a test that seeds it would pass its
// seeding on to the next one. TearDown undoes this after every test, a failed one included.
class MixdrawEntry : public ::testing::Test {
 protected:
  void TearDown() override {
    sh::call(0, {sh::text("seed"), sh::text("shuffle")});  // back to the default stream
    sh::reset();
  }

  // Calls so that, once the entry has mixed in the clock, the draw starts from
  // `draw_state`. Retries if the second ticks during the call.
  static sh::CallResult call_drawing_from(std::uint32_t draw_state, int nlhs,
                                          const std::vector<const mxArray*>& inputs) {
    // The state is set anew on every pass, so nothing of a discarded call reaches the next try.
    for (;;) {
      const std::time_t before = std::time(nullptr);
      // The entry combines its state with the clock by exclusive or, so putting the clock in
      // beforehand cancels it: (s ^ t) ^ t = s. This holds only while the entry mixes the clock
      // in, and so not after a numeric seed.
      set_module_xorshift(draw_state ^ static_cast<std::uint32_t>(before));
      sh::CallResult result = sh::call(nlhs, inputs);
      // If the second has changed, the entry may have read t + 1 and drawn from another state, so
      // the result cannot be compared and is dropped.
      if (std::time(nullptr) == before) return result;
    }
  }
};

mxArray* array(const Dims& dims, std::vector<double> values = {}) { return sh::double_array(dims, values); }

// Blocks with the given diagonals (d values a block).
std::vector<double> diagonal_blocks(int d, const std::vector<double>& diagonals) {
  // n blocks have n * d diagonal values and n * d * d elements, hence the factor d. A step of d +
  // 1 walks down a diagonal: with d = 2, the second block's variances go to places 4 and 7.
  std::vector<double> blocks(diagonals.size() * d, 0.0);
  for (std::size_t k = 0; k < diagonals.size() / d; ++k)
    for (int i = 0; i < d; ++i) blocks[d * d * k + i * (d + 1)] = diagonals[d * k + i];
  return blocks;
}

// The explicit form of an omitted sigma: count blocks of d x d, each with ones on the diagonal.
std::vector<double> identity_blocks(int d, int count) {
  return diagonal_blocks(d, std::vector<double>(d * count, 1.0));
}

// Used mostly for means. As every value is different, a wrong stride or a wrong component shows in
// the samples.
std::vector<double> sequence(int n, double start = 0.0) {
  std::vector<double> values(n);
  for (int k = 0; k < n; ++k) values[k] = start + k;
  return values;
}

// Bits are compared rather than values, so NaN samples can match and -0.0 does not pass for 0.0.
// The ASSERT leaves only this helper; the test that called it goes on.
void expect_bitwise(const std::vector<double>& actual, const std::vector<double>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  EXPECT_EQ(0, std::memcmp(actual.data(), expected.data(), actual.size() * sizeof(double)));
}

// A refused call must give its exact error and leave no trace: no output, no allocation and no
// change of the generator. The three tables hold calls with a single fault, calls whose sizes pass
// the limit, and calls with several faults at once.
TEST_F(MixdrawEntry, RefusedCallsLeaveNothingBehind) {
  struct Case {
    const char* name;
    std::vector<const mxArray*> inputs;
    Failure failure;
  };
  // mu sets d, M and the grid, and the other arrays are judged against it. For mu of 2 x 1 x 3 x
  // 4, a sigma of 2 x 2 x 2 holds neither the 3 blocks of one shared set nor the 12 of a full one,
  // and is refused. More blocks than needed are another matter:
  // InputFormsDrawWhatTheirExplicitFormsDraw has them accepted with a warning.
  const Case cases[] = {
      {"mu 3 x 2", {sh::scalar(1), array({3, 2})}, mu_message},
      {"mu 0 x 0", {sh::scalar(1), sh::empty()}, mu_message},
      {"mu with no components", {sh::scalar(1), array({2, 1, 0})}, mu_message},
      {"sigma 2 x 3", {sh::scalar(1), array({2, 1}), array({2, 3})}, sigma_message},
      {"sigma 3 x 2", {sh::scalar(1), array({2, 1}), array({3, 2})}, sigma_message},
      {"sigma with too few blocks", {sh::scalar(1), array({2, 1, 3}), array({2, 2}), array({1, 1, 3})}, sigma_message},
      {"sigma with a grid too small for mu's",
       {sh::scalar(1), array({2, 1, 1, 4}), array({2, 2, 1, 2})}, sigma_message},
      {"shared sigma with another number of blocks",
       {sh::scalar(1), array({2, 1, 3, 4}), array({2, 2, 2}), array({1, 1, 3, 4})}, sigma_message},
      {"variances of another dimension", {sh::scalar(1), array({3, 1}), array({2, 1})}, sigma_message},
      {"one set of variances for two components",
       {sh::scalar(10), array({2, 1, 2}), array({2, 1}, {1, 4}), array({1, 2}, {0.3, 0.7})}, sigma_message},
      {"variances for one mixture of three", {sh::scalar(1), array({2, 1, 1, 3}), array({2, 1, 1, 2})}, sigma_message},
      {"p vector of another length", {sh::scalar(1), array({2, 1, 3}), array({2, 2, 3}), array({2, 1})}, p_message},
      {"p vector with a grid", {sh::scalar(1), array({2, 1, 3, 2}), array({2, 2, 3, 2}), array({1, 3})}, p_message},
      {"shared p with another number of weights",
       {sh::scalar(1), array({2, 1, 3, 2}), array({2, 2, 3, 2}), array({1, 1, 2})}, p_message},
      {"p 0 x 0 against 3-d mu", {sh::scalar(1), array({2, 1, 3}), array({2, 2, 3}), sh::empty()}, p_message},
      {"p 1 x 3 against 2-d mu", {sh::scalar(1), array({2, 1}), array({2, 2}), array({1, 3})}, p_message},
      {"p with fewer weights than the grid",
       {sh::scalar(1), array({2, 1, 3, 2}), array({2, 2, 3, 2}), array({1, 1, 1, 2})},
       p_message},
      {"complex mu", {sh::scalar(1), sh::complex_array({2, 1})}, mu_class},
      {"sparse mu", {sh::scalar(1), sh::sparse_array({2, 1})}, mu_class},
      {"int32 mu", {sh::scalar(1), sh::numeric_array(mxINT32_CLASS, {2, 1})}, mu_class},
      {"text sigma", {sh::scalar(1), array({1, 1}), sh::text("a")}, sigma_class},
      {"single p", {sh::scalar(1), array({1, 1}), array({1, 1}), sh::numeric_array(mxSINGLE_CLASS, {1, 1})},
       p_class},
      {"empty N", {sh::empty()}, count_class},
      {"N as text", {sh::text("5")}, unknown_control},
      {"N as a vector", {array({1, 2})}, count_class},
      {"logical N", {sh::logical_scalar(true)}, count_class},
      // Found by fuzzing: once taken for 'seed', it set the state to 5.
      {"N as 'seed', a NUL and more", {sh::text(std::string("seed\0tail", 9)), sh::scalar(5)}, unknown_control},
      {"empty extra size", {sh::scalar(1), array({1, 1}), array({1, 1}), array({1, 1}), sh::empty()},
       extra_size_class},
      {"complex extra size",
       {sh::scalar(1), array({1, 1}), array({1, 1}), array({1, 1}), sh::scalar(2), sh::complex_array({1, 1})},
       extra_size_class},
  };
  // The limit applies to products as well as to single counts, and to arrays that would be empty.
  // 2^30 samples of 4 dimensions make 2^32 elements; 65536 x 65536 components are refused although
  // N and d are 0; and an extra size of 2^31 is refused even beside a size of 0.
  const Case size_cases[] = {
      {"N of 2^31", {sh::scalar(2147483648.0)}, too_large},
      {"N of 1e10", {sh::scalar(1e10)}, too_large},
      {"infinite N", {sh::scalar(inf)}, too_large},
      {"infinite extra size", {sh::scalar(1), array({1, 1}), array({1, 1}), array({1, 1}), sh::scalar(inf)},
       too_large},
      {"an extra size of 2^31 beside a zero one",
       {sh::scalar(1), array({1, 1}), array({1, 1}), array({1, 1}), sh::scalar(0), sh::scalar(2147483648.0)},
       too_large},
      {"samples over 2^31 elements", {sh::scalar(1 << 30), array({4, 1})}, too_large},
      {"component numbers over 2^31",
       {sh::scalar(1 << 20), array({0, 1}), array({0, 0}), array({0, 0}), sh::scalar(4096)},
       too_large},
      {"components of all mixtures past 2^31, with no dimensions",
       {sh::scalar(0), array({0, 1, 65536, 65536}), array({0, 0})},
       too_large},
      {"extra sizes multiplying past 2^31",
       {sh::scalar(1), array({1, 1}), array({1, 1}), array({1, 1}), sh::scalar(65536), sh::scalar(65536)},
       too_large},
  };
  // Which test a call with several faults fails: the order is part of the
  // behaviour scripts see.
  const Case order_cases[] = {
      {"N's class before mu's shape", {array({1, 2}), array({3, 2})}, count_class},
      {"mu's class before its shape", {sh::scalar(1), sh::numeric_array(mxSINGLE_CLASS, {3, 2})}, mu_class},
      {"mu before sigma", {sh::scalar(1), array({3, 2}), sh::text("a")}, mu_message},
      {"sigma's leading dimensions before p", {sh::scalar(1), array({2, 1}), array({3, 3}), sh::text("a")},
       sigma_message},
      {"p's form before the extra sizes", {sh::scalar(1), array({2, 1}), array({2, 2}), array({1, 3}), sh::empty()},
       p_message},
      {"p's count before the extra sizes",
       {sh::scalar(1), array({2, 1, 3, 2}), array({2, 2, 3, 2}), array({1, 1, 1, 2}), sh::empty()}, p_message},
      {"an extra size too large before a later one's class",
       {sh::scalar(1), array({1, 1}), array({1, 1}), array({1, 1}), sh::scalar(inf), sh::empty()}, too_large},
      {"an extra size's class before N too large",
       {sh::scalar(inf), array({1, 1}), array({1, 1}), array({1, 1}), sh::empty()}, extra_size_class},
      {"sizes too large before sigma's blocks are counted",
       {sh::scalar(inf), array({2, 1, 3}), array({2, 2}), array({1, 1, 3})}, too_large},
  };
  // Shared by the three tables, so that every refusal meets the same conditions, whatever its
  // cause. Two outputs are asked for, which lets both slots be seen to stay empty.
  auto check = [](const Case& k) {
    SCOPED_TRACE(k.name);
    // A known state to compare with afterwards. A call refused only after the clock had been mixed
    // in, or after a first step, would leave a different one.
    set_module_xorshift(1234);
    const sh::CallResult result = sh::call(2, k.inputs);
    EXPECT_TRUE(result.failed);
    EXPECT_EQ(result.message, k.failure.message);
    EXPECT_EQ(result.identifier, k.failure.identifier);
    EXPECT_EQ(result.outputs[0], nullptr);
    EXPECT_EQ(result.outputs[1], nullptr);
    // Zero rather than merely balanced: the refusal has to come before the first allocation, so
    // there is nothing to free on the way out.
    EXPECT_EQ(result.allocations, 0);
    EXPECT_EQ(module_xorshift(), 1234u);  // the generator is untouched
  };
  for (const Case& k : cases) check(k);
  for (const Case& k : size_cases) check(k);
  for (const Case& k : order_cases) check(k);
}

// Counts are cut to whole numbers, 2.9 to 2, while zero, negative and NaN counts give an empty
// array instead of an error. The component dimension disappears from the result, the grid follows
// N, and the extra sizes follow the grid: mu of 2 x 1 x 3 x 4 with N = 10 and extra sizes 5 and 6
// gives 2 x 10 x 4 x 5 x 6.
TEST_F(MixdrawEntry, OutputShapes) {
  struct Case {
    const char* name;
    std::vector<const mxArray*> inputs;
    Dims samples;
  };
  const Case cases[] = {
      {"no inputs", {}, {1, 1}},
      {"N only", {sh::scalar(5)}, {1, 5}},
      {"fractional N", {sh::scalar(2.9)}, {1, 2}},
      {"N = 0", {sh::scalar(0)}, {1, 0}},
      {"negative N", {sh::scalar(-0.5)}, {1, 0}},
      {"NaN N", {sh::scalar(nan)}, {1, 0}},
      {"N of -Inf", {sh::scalar(-inf)}, {1, 0}},
      {"integer-class N", {sh::numeric_array(mxINT32_CLASS, {1, 1}, {3})}, {1, 3}},
      {"grid with extra sizes",
       {sh::scalar(10), array({2, 1, 3, 4}), array({2, 2, 3, 4}, identity_blocks(2, 12)),
        array({1, 1, 3, 4}, std::vector<double>(12, 1.0 / 3)), sh::scalar(5), sh::scalar(6)},
       {2, 10, 4, 5, 6}},
      {"one component per mixture",
       {sh::scalar(7), array({2, 1, 1, 4}), array({2, 2, 1, 4}, identity_blocks(2, 4)), array({1, 1, 1, 4}),
        sh::scalar(3)},
       {2, 7, 4, 3}},
      {"extra sizes only", {sh::scalar(4), array({2, 1}), array({2, 2}, identity_blocks(2, 1)), array({1, 1}),
                            sh::scalar(2), sh::scalar(3)}, {2, 4, 2, 3}},
      {"fractional extra size", {sh::scalar(4), array({1, 1}), array({1, 1}, {1}), array({1, 1}), sh::scalar(2.7)},
       {1, 4, 2}},
      {"zero extra size", {sh::scalar(4), array({1, 1}), array({1, 1}, {1}), array({1, 1}), sh::scalar(0)},
       {1, 4, 0}},
      {"negative extra size", {sh::scalar(4), array({1, 1}), array({1, 1}, {1}), array({1, 1}), sh::scalar(-3)},
       {1, 4, 0}},
      {"0 x 0 weights count as absent", {sh::scalar(3), array({2, 1}), array({2, 2}, identity_blocks(2, 1)),
                                         sh::empty()}, {2, 3}},
      {"no dimensions, two components per mixture, no weights", {sh::scalar(-1), array({0, 1, 2, 4})}, {0, 0, 4}},
      {"no dimensions",
       {sh::scalar(6), array({0, 1, 3}), array({0, 0, 3}), array({1, 1, 3}, {0.2, 0.3, 0.5})},
       {0, 6}},
      // Found by fuzzing: one component per mixture reads no weight, so p may
      // hold none, and the draw stepped from its null data.
      {"one component per mixture, p holding no weight",
       {sh::scalar(5), array({2, 1, 1, 2}), array({2, 2, 1, 2}, identity_blocks(2, 2)), array({1, 1, 0, 2})},
       {2, 5, 2}},
      // Found by fuzzing: with no mixtures, d x d x M overflowed 64 bits, and
      // the scratch of one sample asked for 16 GB although nothing is drawn.
      {"d of 2^31 - 1 with no mixtures",
       {sh::scalar(3), array({2147483647, 1, 6, 0}), array({2147483647, 2147483647, 6, 0}), array({1, 1, 6, 0})},
       {2147483647, 3, 0}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const sh::CallResult result = sh::call(2, k.inputs);
    ASSERT_FALSE(result.failed) << result.message;
    EXPECT_EQ(sh::dims_of(result.outputs[0]), k.samples);
    // Component numbers have the shape of the samples with a first dimension of 1: 2 x 10 x 4 x 5
    // x 6 becomes 1 x 10 x 4 x 5 x 6. With d = 0 the samples are empty, 0 x 6, but the components
    // are a full 1 x 6.
    Dims components = k.samples;
    components[0] = 1;
    while (components.size() > 2 && components.back() == 1) components.pop_back();
    EXPECT_EQ(sh::dims_of(result.outputs[1]), components);
    // Every element is written; component numbers are whole and in range.
    for (double x : sh::values_of(result.outputs[0])) EXPECT_FALSE(std::isnan(x));
    for (double t : sh::values_of(result.outputs[1])) EXPECT_TRUE(t == 1.0 || t == 2.0 || t == 3.0) << t;
    // Checked for the empty draws too, where little or nothing is computed but whatever was taken
    // must still be given back.
    EXPECT_EQ(result.allocations, result.frees);
    EXPECT_EQ(result.unfreed, 0);
    EXPECT_FALSE(result.wrote_past_slots);
  }
}

TEST_F(MixdrawEntry, DrawsWhatTheCoreDrawsFromTheSameState) {
  const int d = 2, M = 3, N = 40, c = 2, e = 3;
  // Every component has its own mean, so a wrong choice of component shows in the samples. The
  // weights of a mixture add up to 0.9 only, and the last component takes the rest.
  std::vector<double> mu = sequence(d * M * c, -3), sigma = identity_blocks(d, M * c), p(M * c, 0.3);
  // Both off-diagonal elements of the first 2 x 2 block are set; setting one alone would make the
  // block asymmetric.
  sigma[2] = sigma[1] = 0.5;  // one correlated block
  p[M] = nan;                 // a mixture whose walk stops at once
  const std::uint32_t state = 777;
  const sh::CallResult result = call_drawing_from(
      state, 2,
      {sh::scalar(N), array({d, 1, M, c}, mu), array({d, d, M, c}, sigma), array({1, 1, M, c}, p), sh::scalar(e)});
  ASSERT_FALSE(result.failed) << result.message;
  // The core gets the same arrays and the state that remains once the clock has cancelled, so a
  // difference points to how the entry passes strides, counts or the state on.
  const auto expected = core_draw(state, mu, sigma, p, d, M, N, c, e);
  expect_bitwise(sh::values_of(result.outputs[0]), expected.first);
  expect_bitwise(sh::values_of(result.outputs[1]), expected.second);
}

TEST_F(MixdrawEntry, FewerOutputsUseOnlyTheProvidedSlotsAndDrawTheSameStream) {
  const std::vector<const mxArray*> inputs = {sh::scalar(25), array({2, 1, 3}, sequence(6)),
                                              array({2, 2, 3}, identity_blocks(2, 3)),
                                              array({1, 1, 3}, {0.2, 0.3, 0.5})};
  const sh::CallResult two = call_drawing_from(99, 2, inputs);
  // Kept here because the calls in the loop move the state on. It depends on the starting state 99
  // alone, not on the clock, so it can be compared between calls.
  const std::uint32_t after_two = module_xorshift();
  // A call without an output argument still has one slot for its result, so 0 and 1 must behave
  // alike: one output array, and no second one stored behind it.
  for (int nlhs : {0, 1}) {
    SCOPED_TRACE(nlhs);
    const sh::CallResult one = call_drawing_from(99, nlhs, inputs);
    EXPECT_FALSE(one.wrote_past_slots);
    ASSERT_EQ(one.outputs.size(), 1u);
    expect_bitwise(sh::values_of(one.outputs[0]), sh::values_of(two.outputs[0]));
    // Leaving out the component numbers must not change how many steps are taken, or a script's
    // later draws would depend on how many outputs it asked for.
    EXPECT_EQ(module_xorshift(), after_two);
    EXPECT_EQ(one.allocations, one.frees);
    EXPECT_EQ(one.unfreed, 0);
  }
}

TEST_F(MixdrawEntry, EmptyDrawsStillReseedAndTablesStayTheSame) {
  // The state is set to 31 ^ t, the entry mixes in t, and with N = 0 no step follows, so exactly
  // 31 remains.
  call_drawing_from(31, 2, {sh::scalar(0)});
  EXPECT_EQ(module_xorshift(), 31u);  // reseeded, nothing drawn

  // Holds the tables as they stand after the call; building them again must give the same bits.
  // The local arrays hide the sampler's names, hence the sampler:: prefix on the originals.
  std::uint32_t kn[128];
  double wn[128], fn[128];
  std::memcpy(kn, sampler::kn, sizeof kn);
  std::memcpy(wn, sampler::wn, sizeof wn);
  std::memcpy(fn, sampler::fn, sizeof fn);
  sampler::randnini();
  EXPECT_EQ(0, std::memcmp(kn, sampler::kn, sizeof kn));
  EXPECT_EQ(0, std::memcmp(wn, sampler::wn, sizeof wn));
  EXPECT_EQ(0, std::memcmp(fn, sampler::fn, sizeof fn));
}

// Lays copies end to end, which turns the values of one mixture into the explicit form of an array
// shared by `times` mixtures.
std::vector<double> repeated(const std::vector<double>& values, int times) {
  std::vector<double> all;
  for (int k = 0; k < times; ++k) all.insert(all.end(), values.begin(), values.end());
  return all;
}

// A warning's identifier and parts of its text: the component and mixture
// it names, and what it tells of them.
struct Expected {
  const char* identifier;
  std::vector<const char*> says;
};

// Order and number both count: a missing, repeated or swapped warning fails. The sizes are
// asserted first because the loop indexes the received warnings up to the expected count.
void expect_warnings(const sh::CallResult& result, const std::vector<Expected>& expected) {
  ASSERT_EQ(result.warnings.size(), expected.size());
  for (std::size_t w = 0; w < expected.size(); ++w) {
    EXPECT_EQ(result.warnings[w].identifier, expected[w].identifier);
    // Only parts of the text are looked for, so the wording around the numbers and names may
    // change without breaking the tables.
    for (const char* part : expected[w].says)
      EXPECT_NE(result.warnings[w].message.find(part), std::string::npos)
          << "no \"" << part << "\" in: " << result.warnings[w].message;
  }
}

// Warnings name the first component and mixture concerned, at most once for
// each kind, and change no result: every call draws what the core draws.
TEST_F(MixdrawEntry, WarnsAboutTheFirstFaultOfEachKind) {
  struct Case {
    const char* name;
    int d, M, c;
    std::vector<double> sigma, p;
    std::vector<Expected> warnings;
    // Given only in the rows about means. An empty vector stands for d * M * c rising values,
    // filled in by the loop below.
    std::vector<double> mu = {};  // 0, 1, 2, ... unless given
  };
  const std::vector<double> two_identities = identity_blocks(2, 2);
  // Used for a pair of off-diagonal elements near 0.5 that differ by 4 * eps, about 9e-16. A
  // difference of that size is rounding and must not be reported as asymmetry.
  const double eps = std::numeric_limits<double>::epsilon();
  // Blocks go by columns: {1, 0.8, 0, 1} has 0.8 at (2, 1) and 0 at (1, 2). {1, 2, 2, 1} is
  // indefinite, its determinant being 1 - 4 = -3. Weights {3, 7} reach a sum of 3 at component 1,
  // above every uniform, so component 2 cannot be drawn, while {0.1, 0.1} leaves all uniforms
  // above 0.2 to the last component. In the last row the kinds first occur in different mixtures,
  // and each is told at its own first place.
  const Case cases[] = {
      {"sound inputs", 2, 2, 1, two_identities, {0.3, 0.7}, {}},
      {"thirds", 2, 3, 1, identity_blocks(2, 3), {1.0 / 3, 1.0 / 3, 1.0 / 3}, {}},
      {"a zero weight left at the end", 2, 3, 1, identity_blocks(2, 3), {0.5, 0.5, 0}, {}},
      {"triangles that differ by rounding", 2, 2, 1, {2, 0.5, 0.5 + 4 * eps, 1, 1, 0, 0, 1}, {0.3, 0.7}, {}},
      {"NaN in a mean", 2, 2, 1, two_identities, {0.3, 0.7},
       {{"mixdraw:nonFiniteMean", {"component 1 of mixture 1", "NaN or Inf"}}}, {0, nan, 1, 2}},
      {"Inf in a mean of the second mixture", 1, 2, 2, identity_blocks(1, 4), {0.3, 0.7, 0.3, 0.7},
       {{"mixdraw:nonFiniteMean", {"component 2 of mixture 2"}}}, {0, 1, 2, inf}},
      {"lower triangle typed, upper left 0", 2, 2, 1, {1, 0, 0, 1, 1, 0.8, 0, 1}, {0.3, 0.7},
       {{"mixdraw:asymmetricSigma",
         {"component 2 of mixture 1", "element (1, 2) is 0,", "(2, 1) below is 0.8"}}}},
      {"indefinite block", 2, 2, 1, {1, 0, 0, 1, 1, 2, 2, 1}, {0.3, 0.7},
       {{"mixdraw:notPositiveDefinite", {"component 2 of mixture 1"}}}},
      {"zero variance", 2, 2, 1, {1, 0, 0, 0, 1, 0, 0, 1}, {0.3, 0.7},
       {{"mixdraw:notPositiveDefinite", {"component 1 of mixture 1"}}}},
      {"NaN weight", 2, 2, 1, two_identities, {nan, 0.5},
       {{"mixdraw:invalidWeight", {"weight 1 of mixture 1"}}}},
      {"negative weight", 2, 2, 1, two_identities, {-0.2, 1.2},
       {{"mixdraw:invalidWeight", {"weight 1 of mixture 1"}}}},
      {"weights summing to 0.2", 2, 2, 1, two_identities, {0.1, 0.1},
       {{"mixdraw:weightsNotNormalised", {"mixture 1 sum to 0.2,", "component 2, the last"}}}},
      {"weights summing to 1.1", 2, 3, 1, identity_blocks(2, 3), {0.5, 0.3, 0.3},
       {{"mixdraw:weightsNotNormalised", {"mixture 1 sum to 1.1,", "component 3, the last"}}}},
      {"zero weights: every draw goes to the last component", 2, 2, 1, two_identities, {0, 0},
       {{"mixdraw:weightsNotNormalised", {"mixture 1 sum to 0,"}}}},
      {"weights as counts", 2, 2, 1, two_identities, {3, 7},
       {{"mixdraw:unreachableComponent", {"component 2 of mixture 1"}}}},
      {"every kind, several times over a grid", 2, 2, 4,
       {1, 0, 0, 1, 1, 0, 0, 1,          // mixture 1: sound
        1, 0.3, 0, 1, 1, 2, 2, 1,        // mixture 2: asymmetric, indefinite
        1, 2, 2, 1, 1, 0, 0, 1,          // mixture 3: indefinite
        1, 0, 0, 1, 1, 0.3, 0, 1},       // mixture 4: asymmetric
       {0.5, 0.5, nan, 1, 4, 1, 0.2, 0.2},
       {{"mixdraw:nonFiniteMean", {"component 2 of mixture 3"}},
        {"mixdraw:asymmetricSigma", {"component 1 of mixture 2"}},
        {"mixdraw:notPositiveDefinite", {"component 2 of mixture 2"}},
        {"mixdraw:invalidWeight", {"weight 1 of mixture 2"}},
        {"mixdraw:weightsNotNormalised", {"mixture 4 sum to 0.4,"}},
        {"mixdraw:unreachableComponent", {"component 2 of mixture 3"}}},
       {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, nan, 5, -inf, 6, 7, 7}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const int N = 50;
    const std::vector<double> mu = k.mu.empty() ? sequence(k.d * k.M * k.c) : k.mu;
    const sh::CallResult result =
        call_drawing_from(2024, 2,
                          {sh::scalar(N), array({k.d, 1, k.M, k.c}, mu), array({k.d, k.d, k.M, k.c}, k.sigma),
                           array({1, 1, k.M, k.c}, k.p)});
    ASSERT_FALSE(result.failed) << result.message;
    expect_warnings(result, k.warnings);
    // The core gets the faulty values unchanged, so an entry that quietly repaired an input
    // besides warning about it would fail here.
    const auto expected = core_draw(2024, mu, k.sigma, k.p, k.d, k.M, N, k.c, 1);
    expect_bitwise(sh::values_of(result.outputs[0]), expected.first);
    expect_bitwise(sh::values_of(result.outputs[1]), expected.second);
  }
}

// Every accepted form of the inputs, the defaults among them, draws the same
// bits as the explicit arrays it stands for, and warns only where the table
// says (the explicit forms warn about nothing).
TEST_F(MixdrawEntry, InputFormsDrawWhatTheirExplicitFormsDraw) {
  const int d = 2, M = 3, c = 4, N = 20;
  const std::vector<double> weights = {0.2, 0.3, 0.5};
  const std::vector<double> variances = {1, 4, 0.5, 2, 3, 0.25};
  // Three symmetric blocks by columns with determinants 1.75, 1 and 5, all positive definite. They
  // have to be sound because the explicit forms are expected to draw without any warning.
  const std::vector<double> blocks = {2, 0.5, 0.5, 1, 1, 0, 0, 1, 3, -1, -1, 2};
  const std::vector<double> one_block(blocks.begin(), blocks.begin() + d * d);
  // The grid's variances start at 1, not 0: a zero variance would bring the notPositiveDefinite
  // warning, which no row of the table expects.
  const std::vector<double> mu = sequence(d * M), grid_mu = sequence(d * M * c),
                            grid_variances = sequence(d * M * c, 1);
  // Without weights each mixture draws its component 1 only.
  const std::vector<double> grid_blocks = diagonal_blocks(d, grid_variances);
  // Collects component 1 of each mixture. Mixture k starts d * M * k = 6k values into the means
  // and d * d * M * k = 12k into the blocks, and the first 2 and the first 4 values from there
  // belong to its component 1.
  std::vector<double> first_means, first_blocks;
  for (int k = 0; k < c; ++k) {
    first_means.insert(first_means.end(), grid_mu.begin() + d * M * k, grid_mu.begin() + d * M * k + d);
    first_blocks.insert(first_blocks.end(), grid_blocks.begin() + d * d * M * k,
                        grid_blocks.begin() + d * d * M * k + d * d);
  }
  // Takes `values` by copy, so the arrays that are joined stay as they are for the other rows.
  auto plus = [](std::vector<double> values, const std::vector<double>& more) {
    values.insert(values.end(), more.begin(), more.end());
    return values;
  };
  // Four times three blocks and two identities, 14 in all. The grid uses the first 12, and the two
  // left over must not affect the draw.
  const std::vector<double> grid_blocks_and_two = plus(repeated(blocks, c), identity_blocks(d, 2));
  struct Case {
    const char* name;
    // Both forms are drawn from the same state. Only the short one may warn, and what it must say
    // stands in `warnings`.
    std::vector<const mxArray*> short_form, explicit_form;
    std::vector<Expected> warnings = {};
  };
  // A sigma or p that covers one mixture serves every mixture of the grid; one that covers the
  // grid is read mixture by mixture. What lies beyond the part used brings one extraBlocks warning
  // naming the first entry left out: 18 weights where 4 x 3 = 12 are used give p(13). The last row
  // is the trap: 2 x 2 x 4 for four one-component mixtures counts as one shared set with three
  // surplus blocks. A block for each mixture has to be written 2 x 2 x 1 x 4.
  const Case cases[] = {
      {"weights as a row vector",
       {sh::scalar(N), array({d, 1, M}, mu), array({d, d, M}, blocks), array({1, M}, weights)},
       {sh::scalar(N), array({d, 1, M}, mu), array({d, d, M}, blocks), array({1, 1, M}, weights)}},
      {"weights as a column vector",
       {sh::scalar(N), array({d, 1, M}, mu), array({d, d, M}, blocks), array({M, 1}, weights)},
       {sh::scalar(N), array({d, 1, M}, mu), array({d, d, M}, blocks), array({1, 1, M}, weights)}},
      {"one sigma for the whole grid",
       {sh::scalar(N), array({d, 1, M, c}, grid_mu), array({d, d, M}, blocks),
        array({1, 1, M, c}, repeated(weights, c))},
       {sh::scalar(N), array({d, 1, M, c}, grid_mu), array({d, d, M, c}, repeated(blocks, c)),
        array({1, 1, M, c}, repeated(weights, c))}},
      {"one p for the whole grid",
       {sh::scalar(N), array({d, 1, M, c}, grid_mu), array({d, d, M, c}, repeated(blocks, c)),
        array({1, 1, M}, weights)},
       {sh::scalar(N), array({d, 1, M, c}, grid_mu), array({d, d, M, c}, repeated(blocks, c)),
        array({1, 1, M, c}, repeated(weights, c))}},
      {"variances",
       {sh::scalar(N), array({d, 1, M}, mu), array({d, 1, M}, variances), array({1, 1, M}, weights)},
       {sh::scalar(N), array({d, 1, M}, mu), array({d, d, M}, diagonal_blocks(d, variances)),
        array({1, 1, M}, weights)}},
      {"variances for every mixture of a grid",
       {sh::scalar(N), array({d, 1, M, c}, grid_mu), array({d, 1, M, c}, grid_variances),
        array({1, 1, M}, weights)},
       {sh::scalar(N), array({d, 1, M, c}, grid_mu), array({d, d, M, c}, grid_blocks),
        array({1, 1, M, c}, repeated(weights, c))}},
      {"one set of variances for the whole grid",
       {sh::scalar(N), array({d, 1, M, c}, grid_mu), array({d, 1, M}, variances), array({1, 1, M}, weights)},
       {sh::scalar(N), array({d, 1, M, c}, grid_mu), array({d, d, M, c}, repeated(diagonal_blocks(d, variances), c)),
        array({1, 1, M, c}, repeated(weights, c))}},
      {"no sigma: an identity block for every mixture",
       {sh::scalar(N), array({d, 1, 1, c}, first_means)},
       {sh::scalar(N), array({d, 1, 1, c}, first_means), array({d, d, 1, c}, identity_blocks(d, c))}},
      {"0 x 0 weights count as absent",
       {sh::scalar(N), array({d, 1}, {1, 2}), array({d, d}, one_block), sh::empty()},
       {sh::scalar(N), array({d, 1}, {1, 2}), array({d, d}, one_block)}},
      {"no weights: component 1 of each mixture, at mu's and sigma's own strides",
       {sh::scalar(N), array({d, 1, M, c}, grid_mu), array({d, d, M, c}, grid_blocks)},
       {sh::scalar(N), array({d, 1, 1, c}, first_means), array({d, d, 1, c}, first_blocks)},
       {{"mixdraw:weightsOmitted", {"mu holds 3 components", "component 2 of mixture 1"}}}},
      {"one sigma for the grid, without weights",
       {sh::scalar(N), array({d, 1, M, c}, grid_mu), array({d, d, M}, blocks)},
       {sh::scalar(N), array({d, 1, 1, c}, first_means), array({d, d, 1, c}, repeated(one_block, c))},
       {{"mixdraw:weightsOmitted", {"component 2 of mixture 1"}}}},
      {"surplus blocks: 2 x 2 x 5 for three components",
       {sh::scalar(N), array({d, 1, M}, mu), array({d, d, 5}, plus(blocks, identity_blocks(d, 2))),
        array({1, 1, M}, weights)},
       {sh::scalar(N), array({d, 1, M}, mu), array({d, d, M}, blocks), array({1, 1, M}, weights)},
       {{"mixdraw:extraBlocks", {"sigma holds 5 blocks", "1 mixture of 3 components uses only 3", "sigma(:, :, 4)"}}}},
      {"surplus variances",
       {sh::scalar(N), array({d, 1, M}, mu), array({d, 1, 5}, plus(variances, {1, 1, 1, 1})),
        array({1, 1, M}, weights)},
       {sh::scalar(N), array({d, 1, M}, mu), array({d, d, M}, diagonal_blocks(d, variances)),
        array({1, 1, M}, weights)},
       {{"mixdraw:extraBlocks", {"sigma holds 5 sets of variances", "sigma(:, :, 4)"}}}},
      {"surplus blocks in a grid: 2 x 2 x 14 for three components in four mixtures",
       {sh::scalar(N), array({d, 1, M, c}, grid_mu), array({d, d, 14}, grid_blocks_and_two),
        array({1, 1, M}, weights)},
       {sh::scalar(N), array({d, 1, M, c}, grid_mu), array({d, d, M, c}, repeated(blocks, c)),
        array({1, 1, M, c}, repeated(weights, c))},
       {{"mixdraw:extraBlocks", {"4 mixtures of 3 components use only 12", "sigma(:, :, 13)"}}}},
      {"surplus weights: 1 x 1 x 3 x 6 for four mixtures",
       {sh::scalar(N), array({d, 1, M, c}, grid_mu), array({d, d, M}, blocks),
        array({1, 1, M, 6}, repeated(weights, 6))},
       {sh::scalar(N), array({d, 1, M, c}, grid_mu), array({d, d, M}, blocks),
        array({1, 1, M, c}, repeated(weights, c))},
       {{"mixdraw:extraBlocks", {"p holds 18 weights", "p(13)"}}}},
      {"surplus blocks and weights, told in one warning",
       {sh::scalar(N), array({d, 1, M, c}, grid_mu), array({d, d, 14}, grid_blocks_and_two),
        array({1, 1, M, 6}, repeated(weights, 6))},
       {sh::scalar(N), array({d, 1, M, c}, grid_mu), array({d, d, M, c}, repeated(blocks, c)),
        array({1, 1, M, c}, repeated(weights, c))},
       {{"mixdraw:extraBlocks", {"sigma(:, :, 13)", "; p holds 18 weights"}}}},
      {"one-component mixtures of a grid given 2 x 2 x 4: every one draws with block 1",
       {sh::scalar(N), array({d, 1, 1, c}, first_means), array({d, d, c}, first_blocks)},
       {sh::scalar(N), array({d, 1, 1, c}, first_means),
        array({d, d, 1, c}, repeated({first_blocks.begin(), first_blocks.begin() + d * d}, c))},
       {{"mixdraw:extraBlocks", {"one set for all 4 mixtures", "sigma(:, :, 2)"}}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The state is 77 for both calls, so the forms of the inputs are the only thing that differs
    // between them.
    const sh::CallResult short_form = call_drawing_from(77, 2, k.short_form);
    const sh::CallResult explicit_form = call_drawing_from(77, 2, k.explicit_form);
    ASSERT_FALSE(short_form.failed) << short_form.message;
    ASSERT_FALSE(explicit_form.failed) << explicit_form.message;
    expect_warnings(short_form, k.warnings);
    // Guards the table itself: a warning here would mean that the explicit row is no sound
    // standard for the short one.
    expect_warnings(explicit_form, {});
    // Leaving out the weights drops components, not mixtures: mu of 2 x 1 x 3 x 4 and its first
    // means of 2 x 1 x 1 x 4 both give samples of 2 x 20 x 4.
    EXPECT_EQ(sh::dims_of(short_form.outputs[0]), sh::dims_of(explicit_form.outputs[0]));
    expect_bitwise(sh::values_of(short_form.outputs[0]), sh::values_of(explicit_form.outputs[0]));
    expect_bitwise(sh::values_of(short_form.outputs[1]), sh::values_of(explicit_form.outputs[1]));
    EXPECT_EQ(short_form.allocations, short_form.frees);
    EXPECT_EQ(short_form.unfreed, 0);
  }
}

// Variances and the same covariances spelt out as diagonal blocks draw the
// same bits and give the same warnings, whatever the variances hold, for
// either generator; the means hold -0.0 (a sample's sign of zero shows
// there) and, in one set, NaN and Inf.
TEST_F(MixdrawEntry, VariancesDrawAndWarnAsTheirDiagonalBlocks) {
  // The ends of the positive finite doubles. Their square roots, about 2e-162 and 1e154, are
  // ordinary numbers, so the factors stay finite and nonzero even here.
  const double tiny = std::numeric_limits<double>::denorm_min(), huge = std::numeric_limits<double>::max();
  struct Set {
    const char* name;
    // The list runs on from block to block, so an odd value meets different rows. {2, -1, 3} with
    // d = 2 gives the blocks (2, -1), (3, 2) and (-1, 3): the negative variance comes last in one
    // and first in another.
    std::vector<double> variances;  // repeated over every block's variances
    bool nonfinite_means;
  };
  const Set sets[] = {
      {"ordinary", {1, 4, 0.5, 2, 3}, false},
      {"zeros", {1, 0, 2, -0.0}, false},
      {"negative", {2, -1, 3}, false},
      {"NaN", {1, nan, 2}, false},
      {"Inf", {inf, 1, 2}, false},
      {"tiny", {tiny, 1e-300, 1}, false},
      {"huge", {huge, 1e300, 1}, false},
      {"ordinary, means with NaN and Inf", {1, 4, 0.5, 2, 3}, true},
  };
  const int N = 30;
  for (const char* generator : {"xorshift", "philox"}) {
    // The choice of generator stays in force for later calls, which is why the test ends by
    // choosing xorshift again.
    ASSERT_FALSE(sh::call(0, {sh::text("generator"), sh::text(generator)}).failed);
    for (int d : {2, 3, 9, 40})
      for (int M : {1, 3})
        for (int c : {1, 4})
          for (const Set& set : sets) {
            SCOPED_TRACE(::testing::Message() << generator << ", " << set.name << ", d=" << d << " M=" << M
                                              << " c=" << c);
            std::vector<double> variances(d * M * c), mu(d * M * c);
            for (int k = 0; k < d * M * c; ++k) {
              variances[k] = set.variances[k % set.variances.size()];
              // Odd places hold -0.0. In the set with nonfinite_means every tenth place is -Inf
              // where k is divisible by 3 and NaN elsewhere: k = 0 gives -Inf, 10 and 20 give NaN,
              // 30 gives -Inf again. The remaining places hold 0.5 * k.
              mu[k] = k % 2 ? -0.0 : set.nonfinite_means && k % 5 == 0 ? (k % 3 ? nan : -inf) : 0.5 * k;
            }
            const std::vector<double> p = repeated(M == 3 ? std::vector<double>{0.2, 0.3, 0.5} : std::vector<double>{1},
                                                   c);
            // Seeds before every draw, so the two forms start from the same point of the stream
            // with no clock in it, whichever generator is chosen. Without this the second form
            // would continue where the first one stopped.
            auto draw = [&](const mxArray* sigma) {
              EXPECT_FALSE(sh::call(0, {sh::text("seed"), sh::scalar(5)}).failed);
              return sh::call(2, {sh::scalar(N), array({d, 1, M, c}, mu), sigma, array({1, 1, M, c}, p)});
            };
            const sh::CallResult short_form = draw(array({d, 1, M, c}, variances));
            const sh::CallResult full_form = draw(array({d, d, M, c}, diagonal_blocks(d, variances)));
            ASSERT_FALSE(short_form.failed) << short_form.message;
            ASSERT_FALSE(full_form.failed) << full_form.message;
            expect_bitwise(sh::values_of(short_form.outputs[0]), sh::values_of(full_form.outputs[0]));
            expect_bitwise(sh::values_of(short_form.outputs[1]), sh::values_of(full_form.outputs[1]));
            // Asserted before the loop, which uses the count of the first list to index both.
            ASSERT_EQ(short_form.warnings.size(), full_form.warnings.size());
            for (std::size_t w = 0; w < short_form.warnings.size(); ++w) {
              EXPECT_EQ(short_form.warnings[w].identifier, full_form.warnings[w].identifier);
              // Whole texts are compared here: a fault has to be placed in the same component and
              // mixture, in the same words, whether it was found among variances or in a full
              // block.
              EXPECT_EQ(short_form.warnings[w].message, full_form.warnings[w].message);
            }
            EXPECT_EQ(short_form.allocations, short_form.frees);
          }
  }
  ASSERT_FALSE(sh::call(0, {sh::text("generator"), sh::text("xorshift")}).failed);
}

// --- Stream control: mixdraw('seed', ...) and mixdraw('state').

sh::CallResult seed(const mxArray* value) { return sh::call(0, {sh::text("seed"), value}); }

// The struct of mixdraw('state') unpacked. A double holds any 32-bit state exactly; `clock` tells
// whether the next draw mixes the time in.
struct SavedState {
  double state;
  bool clock;
};

// Reads the stream through the entry's own control call, as a script would. EXPECT is used because
// gtest's fatal ASSERT can stand only in functions that return void.
SavedState saved_state() {
  const sh::CallResult result = sh::call(1, {sh::text("state")});
  EXPECT_FALSE(result.failed) << result.message;
  return {sh::values_of(sh::field_of(result.outputs[0], "state"))[0],
          sh::values_of(sh::field_of(result.outputs[0], "clock"))[0] != 0.0};
}

class MixdrawStream : public MixdrawEntry {
 protected:
  // Members are initialised in the order they are declared, so d and M have to stand before the
  // vectors whose lengths use them.
  const int d = 2, M = 3, N = 33;
  const std::vector<double> mu = sequence(d * M, -2), sigma = identity_blocks(d, M), p = {0.2, 0.3, 0.5};
  // Builds the arrays anew for every call but with the same values, so two draws of this fixture
  // can differ only through the state of the stream.
  std::vector<const mxArray*> draw_inputs() {
    return {sh::scalar(N), array({d, 1, M}, mu), array({d, d, M}, sigma), array({1, 1, M}, p)};
  }
  sh::CallResult draw() { return sh::call(2, draw_inputs()); }
};

TEST_F(MixdrawStream, SeedGivesTheCoreStreamFromTheSeedAlone) {
  const sh::CallResult seeded = seed(sh::scalar(42));
  ASSERT_FALSE(seeded.failed) << seeded.message;
  // Seeding has no result to return, so the output slot must stay empty.
  EXPECT_EQ(seeded.outputs[0], nullptr);

  const sh::CallResult first = draw();
  // The stream starts at seed_state(42), not at 42 itself. The comparison would fail if a seeded
  // call still mixed the time in.
  auto expected = core_draw(sampler::seed_state(42), mu, sigma, p, d, M, N, 1, 1);
  expect_bitwise(sh::values_of(first.outputs[0]), expected.first);
  expect_bitwise(sh::values_of(first.outputs[1]), expected.second);

  // The next call continues the stream, with no clock mixed in.
  const std::uint32_t after_first = module_xorshift();
  const sh::CallResult second = draw();
  expected = core_draw(after_first, mu, sigma, p, d, M, N, 1, 1);
  expect_bitwise(sh::values_of(second.outputs[0]), expected.first);

  // The largest seed is accepted too, and integer classes; control words
  // match in any case.
  ASSERT_FALSE(seed(sh::scalar(4294967295.0)).failed);
  EXPECT_EQ(module_xorshift(), sampler::seed_state(4294967295u));
  ASSERT_FALSE(seed(sh::numeric_array(mxUINT32_CLASS, {1, 1}, {7})).failed);
  EXPECT_EQ(module_xorshift(), sampler::seed_state(7));
  ASSERT_FALSE(sh::call(0, {sh::text("Seed"), sh::scalar(8)}).failed);
  EXPECT_EQ(module_xorshift(), sampler::seed_state(8));
  ASSERT_FALSE(sh::call(0, {sh::text("SEED"), sh::text("Shuffle")}).failed);
  // The clock flag is what shows that the word was understood, since shuffle leaves the state
  // itself alone.
  EXPECT_TRUE(saved_state().clock);
  const sh::CallResult saved = sh::call(1, {sh::text("State")});
  ASSERT_FALSE(saved.failed) << saved.message;
  EXPECT_EQ(sh::values_of(sh::field_of(saved.outputs[0], "state"))[0], static_cast<double>(module_xorshift()));
}

// Seeds start unrelated streams, each on a cycle of at least 76,676,535
// steps: their first uniforms spread evenly.
TEST(MixdrawSeeds, SpreadFirstUniformsAndStartOnLongCycles) {
  // The seeds are fixed, so the counts are the same in every run. The margin of 100 used below is
  // more than four standard deviations, wide enough for sound seeding and far too narrow for
  // clustered uniforms.
  constexpr int seeds = 10000, bins = 20;
  int counts[bins] = {};
  for (std::uint32_t s = 1; s <= seeds; ++s) {
    const std::uint32_t state = sampler::seed_state(s);
    // The xorshift has short cycles too; one of 585 steps is used further down. A seed that landed
    // on such a cycle would repeat its draws early.
    ASSERT_GE(sampler::state_period(state), 76676535u) << "seed " << s;
    // The generator steps before it makes a uniform, so the first uniform of a stream comes from
    // the state after the seeded one.
    const double u = sampler::uniform_from(sampler::next_state(state));
    // The index stays in range because uniforms stay below 1: the largest, about 0.9999999, falls
    // in bin 19, the last one.
    ++counts[static_cast<int>(u * bins)];
  }
  // Uniform counts are about 500 +- 22 each; clustering seeds put them all in one or two bins.
  for (int count : counts) EXPECT_NEAR(count, seeds / bins, 100);
}

TEST_F(MixdrawStream, SavedStateRestoresTheStreamMidSequence) {
  ASSERT_FALSE(seed(sh::scalar(7)).failed);
  // Takes the stream away from its seed, so the state saved next lies in the middle of a sequence
  // and cannot be had by seeding with 7 again.
  draw();
  const sh::CallResult saved = sh::call(1, {sh::text("state")});
  ASSERT_FALSE(saved.failed) << saved.message;
  EXPECT_EQ(sh::values_of(sh::field_of(saved.outputs[0], "state"))[0], static_cast<double>(module_xorshift()));
  // The numeric seed switched the clock off, and the saved struct has to carry that along:
  // restored with the clock on, the stream would start somewhere else.
  EXPECT_EQ(sh::values_of(sh::field_of(saved.outputs[0], "clock"))[0], 0.0);
  const sh::CallResult original = draw();
  // Moves the stream one more call past the saved point. The replay can match the original only if
  // the restore takes it all the way back.
  draw();

  // The struct goes back exactly as 'state' returned it, so the two control words have to agree on
  // its fields.
  ASSERT_FALSE(seed(saved.outputs[0]).failed);
  const sh::CallResult replay = draw();
  expect_bitwise(sh::values_of(replay.outputs[0]), sh::values_of(original.outputs[0]));
  expect_bitwise(sh::values_of(replay.outputs[1]), sh::values_of(original.outputs[1]));
}

TEST_F(MixdrawStream, ShuffleMixesTheClockInAgain) {
  // Holds whichever test ran before, because TearDown ends each one with shuffle.
  EXPECT_TRUE(saved_state().clock);  // the default
  ASSERT_FALSE(seed(sh::scalar(9)).failed);
  EXPECT_FALSE(saved_state().clock);
  ASSERT_FALSE(seed(sh::text("shuffle")).failed);
  EXPECT_TRUE(saved_state().clock);
  // shuffle keeps the state and mixes the clock in at the next draw
  EXPECT_EQ(module_xorshift(), sampler::seed_state(9));

  // This helper works here only because shuffle switched the clock on again. With the clock off
  // nothing would cancel the time put into the state, and the draw would start from 1234 ^ t.
  const sh::CallResult mixed = call_drawing_from(1234, 2, draw_inputs());
  const auto expected = core_draw(1234, mu, sigma, p, d, M, N, 1, 1);
  expect_bitwise(sh::values_of(mixed.outputs[0]), expected.first);

  // A saved default state (the load state 0, with the clock) restores as such.
  ASSERT_FALSE(seed(sh::struct_scalar({{"state", sh::scalar(0)}, {"clock", sh::logical_scalar(true)}})).failed);
  // State 0 is accepted together with the clock, which changes it before a draw. The same state
  // with the clock off is refused, as the next test shows.
  EXPECT_EQ(module_xorshift(), 0u);
  EXPECT_TRUE(saved_state().clock);
}

TEST_F(MixdrawStream, BadControlCallsChangeNothing) {
  // One text answers the misuses of the control words, apart from two faults with errors of their
  // own: a zero state without the clock, and a struct that is not a saved state.
  const Failure usage{"mixdraw:usage",
                      "Use mixdraw('seed', s) with s an integer from 1 to 2^32 - 1, 'shuffle' or a state saved by "
                      "mixdraw('state'), or saved = mixdraw('state')"};
  const Failure zero{"mixdraw:zeroSeed",
                     "Seed 0 is refused: the generator's state 0 repeats itself forever (every uniform is 0.5, "
                     "every normal 0.0)"};
  const Failure saved{"mixdraw:savedState",
                      "A saved state must be the struct that mixdraw('state') returns, with fields state and clock"};
  struct Case {
    const char* name;
    // Part of the case, because the number of outputs can be the fault: 'seed' returns nothing and
    // 'state' returns one struct, so asking for more is a usage error.
    int nlhs;
    std::vector<const mxArray*> inputs;
    Failure failure;
  };
  // Seeds run from 1 to 4294967295, so 4294967296 is the first whole number refused at the top.
  // The explicit string length keeps the NUL in the text: 7 letters, the NUL and an x make 9
  // characters, and a word that merely begins with shuffle must not match.
  const Case cases[] = {
      {"seed 0", 0, {sh::text("seed"), sh::scalar(0)}, zero},
      {"saved state 0 without the clock", 0,
       {sh::text("seed"), sh::struct_scalar({{"state", sh::scalar(0)}, {"clock", sh::logical_scalar(false)}})},
       zero},
      {"negative seed", 0, {sh::text("seed"), sh::scalar(-1)}, usage},
      {"seed of 2^32", 0, {sh::text("seed"), sh::scalar(4294967296.0)}, usage},
      {"fractional seed", 0, {sh::text("seed"), sh::scalar(1.5)}, usage},
      {"NaN seed", 0, {sh::text("seed"), sh::scalar(nan)}, usage},
      {"infinite seed", 0, {sh::text("seed"), sh::scalar(std::numeric_limits<double>::infinity())}, usage},
      {"complex seed", 0, {sh::text("seed"), sh::complex_array({1, 1})}, usage},
      {"vector seed", 0, {sh::text("seed"), array({1, 3}, {1, 2, 3})}, usage},  // [low high] is a 64-bit key
      {"column of two words", 0, {sh::text("seed"), array({2, 1}, {1, 2})}, usage},
      {"empty seed", 0, {sh::text("seed"), sh::empty()}, usage},
      {"logical seed", 0, {sh::text("seed"), sh::logical_scalar(true)}, usage},
      {"misspelt shuffle", 0, {sh::text("seed"), sh::text("shufle")}, usage},
      {"shuffle, a NUL and more", 0, {sh::text("seed"), sh::text(std::string("shuffle\0x", 9))}, usage},
      {"seed without a value", 0, {sh::text("seed")}, usage},
      {"seed with two values", 0, {sh::text("seed"), sh::scalar(1), sh::scalar(2)}, usage},
      {"seed asked for an output", 1, {sh::text("seed"), sh::scalar(5)}, usage},
      {"state with an input", 1, {sh::text("state"), sh::scalar(5)}, usage},
      {"state asked for two outputs", 2, {sh::text("state")}, usage},
      {"saved state without clock", 0, {sh::text("seed"), sh::struct_scalar({{"state", sh::scalar(5)}})}, saved},
      {"saved state out of range", 0,
       {sh::text("seed"), sh::struct_scalar({{"state", sh::scalar(-5)}, {"clock", sh::logical_scalar(true)}})},
       saved},
      {"saved state with a text clock", 0,
       {sh::text("seed"), sh::struct_scalar({{"state", sh::scalar(5)}, {"clock", sh::text("no")}})},
       saved},
  };
  // Starts from a seeded stream with the clock off, the opposite of the default, so a bad call
  // that fell back to shuffle or to the load state would be noticed.
  ASSERT_FALSE(seed(sh::scalar(1234)).failed);
  const std::uint32_t seeded = module_xorshift();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const sh::CallResult result = sh::call(k.nlhs, k.inputs);
    EXPECT_TRUE(result.failed);
    EXPECT_EQ(result.message, k.failure.message);
    EXPECT_EQ(result.identifier, k.failure.identifier);
    EXPECT_EQ(module_xorshift(), seeded);
    // Checked apart from the state: the refused struct with state -5 holds a true clock, and
    // taking over that field alone would leave the state as it was.
    EXPECT_FALSE(saved_state().clock);
  }
}

// State 34504 lies on a cycle of 585 steps: a 1-D draw takes two steps a
// sample and, from this state, nine more in the Ziggurat's slow path within
// the first 288 samples, which take exactly 585 steps; 289 repeat.
TEST_F(MixdrawStream, WarnsWhenTheStreamRepeatsWithinACall) {
  // A saved state is taken as it stands, while a numeric seed goes through seed_state first. The
  // struct is therefore the way to start at 34504 itself, and its false clock keeps the time out.
  const mxArray* short_cycle = sh::struct_scalar({{"state", sh::scalar(34504)}, {"clock", sh::logical_scalar(false)}});
  // 288 samples use 2 * 288 + 9 = 585 steps, the whole cycle and no more, so nothing has repeated
  // yet. The next sample starts over with the first state, and the warning is due.
  for (int samples : {288, 289}) {
    SCOPED_TRACE(samples);
    // Restored for each count, so that both calls begin at 34504 however many steps the one before
    // took.
    ASSERT_FALSE(seed(short_cycle).failed);
    const sh::CallResult result = sh::call(2, {sh::scalar(samples)});
    ASSERT_FALSE(result.failed) << result.message;
    // A call with N alone stands for one dimension with mean 0, variance 1 and a single component,
    // written out here. The repeating draw is warned about but neither cut short nor changed.
    const auto expected = core_draw(34504, {0.0}, {1.0}, {1.0}, 1, 1, samples, 1, 1);
    expect_bitwise(sh::values_of(result.outputs[0]), expected.first);
    if (samples == 288) {
      EXPECT_TRUE(result.warnings.empty());
    } else {
      ASSERT_EQ(result.warnings.size(), 1u);
      EXPECT_EQ(result.warnings[0].identifier, "mixdraw:streamRepeats");
      // The number told is the length of the cycle, not the number of steps this call took.
      EXPECT_NE(result.warnings[0].message.find("repeats after 585"), std::string::npos);
    }
  }
}

// A shape error keeps its fixed text, and a warning just before it names
// the size received and, for the usual confusions, the call that fixes it.
TEST_F(MixdrawEntry, ShapeErrorsAreToldTheSizeReceivedAndTheFix) {
  struct Case {
    const char* name;
    std::vector<const mxArray*> inputs;
    Failure error;
    std::vector<const char*> told;  // parts of the warning's text
  };
  // d = 2 and M = 3 in a single mixture, used by the rows whose fault lies in sigma or p.
  const mxArray* mu = sh::double_array({2, 1, 3});
  // The advice follows the shape received. A 2 x 3 mu may be d x M or M x d, so both calls are
  // offered: [1 3 2] makes it 2 x 1 x 3 and [2 3 1] makes it 3 x 1 x 2. A 4 x 2 mu with N = 4 is
  // told that means are not given one per sample. Weights of 3 x 4 become 1 x 1 x 3 x 4 through
  // the reshape.
  const Case cases[] = {
      {"d x M means", {sh::scalar(5), sh::double_array({2, 3})}, mu_message,
       {"mu is 2 x 3", "permute(mu, [1 3 2])", "permute(mu, [2 3 1])"}},
      {"one mean per sample", {sh::scalar(4), sh::double_array({4, 2})}, mu_message,
       {"mu is 4 x 2", "not one per sample"}},
      {"no components", {sh::scalar(4), sh::double_array({2, 1, 0})}, mu_message, {"mu is 2 x 1 x 0", "no components"}},
      {"d x M variances", {sh::scalar(4), mu, sh::double_array({2, 3})}, sigma_message,
       {"sigma is 2 x 3", "mu's d is 2", "permute(sigma, [1 3 2])", "not Cholesky factors"}},
      {"blocks of another size", {sh::scalar(4), mu, sh::double_array({3, 3, 3})}, sigma_message,
       {"sigma is 3 x 3 x 3", "mu's d is 2"}},
      {"too few blocks", {sh::scalar(4), mu, sh::double_array({2, 2, 2}), sh::double_array({1, 1, 3})}, sigma_message,
       {"sigma is 2 x 2 x 2", "too few blocks"}},
      {"weights of a grid as a matrix",
       {sh::scalar(4), sh::double_array({2, 1, 3, 4}), sh::double_array({2, 2}), sh::double_array({3, 4})}, p_message,
       {"p is 3 x 4", "mu holds 3 components", "reshape(p, [1 1 size(p)])"}},
      {"too few weights", {sh::scalar(4), mu, sh::double_array({2, 2}), sh::double_array({1, 2})}, p_message,
       {"p is 1 x 2", "mu holds 3 components"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const sh::CallResult result = sh::call(1, c.inputs);
    ASSERT_TRUE(result.failed);
    EXPECT_EQ(result.identifier, c.error.identifier);
    EXPECT_EQ(result.message, c.error.message);
    // Exactly one warning, and it reaches the caller although the call then fails. The sizes have
    // to be told there because the error's own text is fixed.
    ASSERT_EQ(result.warnings.size(), 1u);
    EXPECT_EQ(result.warnings[0].identifier, "mixdraw:shapeReceived");
    for (const char* part : c.told)
      EXPECT_NE(result.warnings[0].message.find(part), std::string::npos) << part << " in " << result.warnings[0].message;
  }
}

}  // namespace
