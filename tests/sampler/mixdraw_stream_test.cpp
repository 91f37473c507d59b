// mixdraw's stream across calls, through the entry: the overlap and repeat
// warnings of seeded and restored streams, replaying a draw, the Philox
// generator and its controls.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "sampler/draw.h"
#include "sampler/generator.h"
#include "tests/sampler/module_stream_access.h"
#include "sampler/period.h"
#include "sampler/seeds.h"
#include "sampler/stream.h"
#include "substitute_host.h"

namespace {

namespace sh = substitute_host;

class MixdrawStream : public ::testing::Test {
 protected:
  void TearDown() override {
    sh::call(0, {sh::text("generator"), sh::text("xorshift")});
    sh::call(0, {sh::text("seed"), sh::text("shuffle")});
    sh::reset();
  }
};

sh::CallResult control(const std::string& word, const mxArray* argument = nullptr, int nlhs = 0) {
  std::vector<const mxArray*> inputs{sh::text(word)};
  if (argument) inputs.push_back(argument);
  return sh::call(nlhs, inputs);
}

// d = 0 draws take exactly one step a sample and store nothing but what is
// asked for: many steps at little cost.
sh::CallResult steps_only(double samples) { return sh::call(0, {sh::scalar(samples), sh::double_array({0, 1})}); }

std::vector<std::string> warning_ids(const sh::CallResult& result) {
  std::vector<std::string> ids;
  for (const auto& w : result.warnings) ids.push_back(w.identifier);
  return ids;
}

using ids = std::vector<std::string>;

std::string generator_in_use() {
  char name[16];
  const sh::CallResult result = control("generator", nullptr, 1);
  return mxGetString(result.outputs[0], name, sizeof name) == 0 ? name : "";
}

// Seed 1015 starts the last segment of a cycle of 76,676,535 steps, which
// leaves it 5,373,367 steps before seed 998's segment.
TEST_F(MixdrawStream, SeededStreamWarnsOnOverlapOnceAndOnRepeatsAcrossCalls) {
  ASSERT_FALSE(control("seed", sh::scalar(1015)).failed);
  struct Step {
    double samples;
    ids expected;
  };
  const Step steps[] = {
      {5373367, {}},
      {1, {"mixdraw:streamOverlap"}},
      {50000000, {}},  // once only
      {76676535.0 - 55373368, {}},  // exactly one cycle in all
      {1, {"mixdraw:streamRepeats"}},
      {76676534, {}},
      {1, {"mixdraw:streamRepeats"}},  // the second pass
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.samples);
    const sh::CallResult result = steps_only(step.samples);
    ASSERT_FALSE(result.failed) << result.message;
    EXPECT_EQ(warning_ids(result), step.expected);
    if (!result.warnings.empty() && result.warnings[0].identifier == "mixdraw:streamOverlap") {
      EXPECT_NE(result.warnings[0].message.find("those of seed 998's stream"), std::string::npos);
    }
  }
  EXPECT_EQ(module_xorshift(), sampler::advance(sampler::seed_state(1015), 1));
}

TEST_F(MixdrawStream, OverlapNamesTheSeedAndReseedingStartsAfresh) {
  for (int round = 0; round < 2; ++round) {
    ASSERT_FALSE(control("seed", sh::scalar(1)).failed);
    EXPECT_TRUE(steps_only(4194304).warnings.empty());
    const sh::CallResult past = steps_only(1);
    ASSERT_EQ(warning_ids(past), ids{"mixdraw:streamOverlap"});
    const std::string& message = past.warnings[0].message;
    EXPECT_NE(message.find("seed 1 has taken 4194305"), std::string::npos) << message;
    EXPECT_NE(message.find("those of seed 2's stream"), std::string::npos) << message;
    EXPECT_EQ(module_xorshift(), sampler::next_state(sampler::seed_state(2)));  // the next seed's stream
  }
  // Seeds beyond the planned ones have no segment to leave.
  ASSERT_FALSE(control("seed", sh::scalar(5000)).failed);
  EXPECT_TRUE(steps_only(5000000).warnings.empty());
}

// A restored state counts from the restore, the Ziggurat's extra steps
// included: state 34504 lies on a cycle of 585 steps, and 1-D samples from it
// take 2 steps each and 9 more within the first 288.
TEST_F(MixdrawStream, RestoredStreamWarnsWhenItsStepsPassTheCycle) {
  mxArray* short_cycle = sh::struct_scalar({{"state", sh::scalar(34504)}, {"clock", sh::logical_scalar(false)}});
  ASSERT_FALSE(control("seed", short_cycle).failed);
  EXPECT_TRUE(sh::call(1, {sh::scalar(200)}).warnings.empty());
  EXPECT_TRUE(sh::call(1, {sh::scalar(88)}).warnings.empty());
  const sh::CallResult repeats = sh::call(1, {sh::scalar(1)});
  ASSERT_EQ(warning_ids(repeats), ids{"mixdraw:streamRepeats"});
  EXPECT_NE(repeats.warnings[0].message.find("repeats after 585"), std::string::npos);
  EXPECT_TRUE(sh::call(1, {sh::scalar(100)}).warnings.empty());
}

std::vector<double> field_values(const sh::CallResult& result, const char* field) {
  return sh::values_of(sh::field_of(result.outputs[0], field));
}

// After a clock-mixed call, 'laststate' gives the state it started from with
// the clock off: restoring it replays the call, for either generator.
TEST_F(MixdrawStream, LastStateReplaysAnUnseededCall) {
  const mxArray* mu = sh::double_array({2, 1, 2}, {0, 0, 5, 5});
  const mxArray* sigma = sh::double_array({2, 2, 2}, {1, 0, 0, 1, 2, 0.5, 0.5, 1});
  const mxArray* p = sh::double_array({1, 2}, {0.4, 0.6});
  for (const char* generator : {"xorshift", "philox"}) {
    SCOPED_TRACE(generator);
    ASSERT_FALSE(control("generator", sh::text(generator)).failed);
    const sh::CallResult first = sh::call(2, {sh::scalar(5000), mu, sigma, p});
    const sh::CallResult last = control("laststate", nullptr, 1);
    ASSERT_FALSE(last.failed) << last.message;
    EXPECT_EQ(field_values(last, "clock")[0], 0.0);
    sh::call(1, {sh::scalar(7), mu, sigma, p});  // the stream moves on
    ASSERT_FALSE(control("seed", last.outputs[0]).failed);
    const sh::CallResult replay = sh::call(2, {sh::scalar(5000), mu, sigma, p});
    EXPECT_EQ(sh::values_of(replay.outputs[0]), sh::values_of(first.outputs[0]));
    EXPECT_EQ(sh::values_of(replay.outputs[1]), sh::values_of(first.outputs[1]));
    ASSERT_FALSE(control("seed", sh::text("shuffle")).failed);
  }
}

// Philox through the entry: a seed gives the key (seed, 0) at word 0, calls
// continue where the last ended, saved states record the generator, and the
// thread count changes no bit.
TEST_F(MixdrawStream, PhiloxDrawsContinueAcrossCallsAndThreads) {
  sampler::randnini();
  const int d = 3, N = 40000;
  std::vector<double> mu(d, 1.0), sigma{2, 0, 0, 0.5, 1, 0, 0.1, 0.2, 3}, p{1.0};
  std::vector<double> expected(d * N), factor(d * d);
  sampler::draw_request request = sampler::draw_request::packed(mu.data(), sigma.data(), p.data(), d, 1, N, 1, 1);
  request.samples = expected.data();
  request.factor = factor.data();
  sampler::mixdraw_philox(request, {77u, 0u}, 0, 0, 1);
  const mxArray* mu_in = sh::double_array({3, 1}, mu);
  const mxArray* sigma_in = sh::double_array({3, 3}, sigma);

  ASSERT_FALSE(control("generator", sh::text("Philox")).failed);
  EXPECT_EQ(generator_in_use(), "philox");
  for (double threads : {1.0, 2.0, 7.0}) {
    SCOPED_TRACE(threads);
    ASSERT_FALSE(control("threads", sh::scalar(threads)).failed);
    EXPECT_EQ(sh::values_of(control("threads", nullptr, 1).outputs[0])[0], threads);
    ASSERT_FALSE(control("seed", sh::scalar(77)).failed);
    std::vector<double> drawn;
    for (double count : {1.0, 12345.0, N - 12346.0}) {
      const auto part = sh::values_of(sh::call(1, {sh::scalar(count), mu_in, sigma_in}).outputs[0]);
      drawn.insert(drawn.end(), part.begin(), part.end());
    }
    ASSERT_EQ(drawn.size(), expected.size());
    EXPECT_EQ(0, std::memcmp(drawn.data(), expected.data(), drawn.size() * sizeof(double)));
    const sh::CallResult saved = control("state", nullptr, 1);
    EXPECT_EQ(field_values(saved, "state"), (std::vector<double>{77, 0, 4.0 * N, 0}));
  }

  // A saved Philox state restores the generator as well; a struct without a
  // generator field is an xorshift state.
  const sh::CallResult saved = control("state", nullptr, 1);
  ASSERT_FALSE(control("generator", sh::text("xorshift")).failed);
  ASSERT_FALSE(control("seed", saved.outputs[0]).failed);
  EXPECT_EQ(generator_in_use(), "philox");
  const mxArray* old_form = sh::struct_scalar({{"state", sh::scalar(9)}, {"clock", sh::logical_scalar(false)}});
  ASSERT_FALSE(control("seed", old_form).failed);
  EXPECT_EQ(generator_in_use(), "xorshift");
  EXPECT_EQ(module_xorshift(), 9u);
}

// Found by fuzzing: a grid of no mixtures with d = 2^31 - 1 counted its
// generator words as 1 + d in int, which overflowed. Nothing is drawn, so
// neither stream moves.
TEST_F(MixdrawStream, NoMixturesOfHugeDimensionLeaveEitherStreamWhereItWas) {
  const mxArray* mu = sh::double_array({2147483647, 1, 1, 0});
  for (const char* generator : {"xorshift", "philox"}) {
    SCOPED_TRACE(generator);
    ASSERT_FALSE(control("generator", sh::text(generator)).failed);
    ASSERT_FALSE(control("seed", sh::scalar(5)).failed);
    const std::vector<double> before = field_values(control("state", nullptr, 1), "state");
    const sh::CallResult result = sh::call(2, {sh::scalar(3), mu});
    ASSERT_FALSE(result.failed) << result.message;
    EXPECT_TRUE(result.warnings.empty());
    EXPECT_EQ(field_values(control("state", nullptr, 1), "state"), before);
  }
}

// A study of replicates, replicate r drawn from substream r of one seed:
// each replicate's bits are those of the core at that substream, whatever
// order the replicates are drawn in (jobs that each take some of them) and
// however many threads draw them.
TEST_F(MixdrawStream, SubstreamReplicatesGiveTheSameBitsInAnySplit) {
  sampler::randnini();
  const int d = 2, N = 20000, replicates = 6;
  const std::vector<double> mu{0, 0, 4, 4}, sigma{1, 0, 0, 1, 2, 0.5, 0.5, 1}, p{0.3, 0.7};
  std::vector<std::vector<double>> expected(replicates);
  for (int r = 0; r < replicates; ++r) {
    std::vector<double> factor(d * d * 2), components(N);
    expected[r].resize(d * N);
    sampler::draw_request request = sampler::draw_request::packed(mu.data(), sigma.data(), p.data(), d, 2, N, 1, 1);
    request.samples = expected[r].data();
    request.components = components.data();
    request.factor = factor.data();
    sampler::mixdraw_philox(request, {31u, 0u}, static_cast<std::uint32_t>(r), 0, 1);
  }
  EXPECT_NE(expected[0], expected[1]);
  const mxArray* mu_in = sh::double_array({2, 1, 2}, mu);
  const mxArray* sigma_in = sh::double_array({2, 2, 2}, sigma);
  const mxArray* p_in = sh::double_array({1, 2}, p);
  struct Split {
    const char* name;
    std::vector<int> order;  // the replicates in the order a job draws them
    double threads;
  };
  const Split splits[] = {{"one job", {0, 1, 2, 3, 4, 5}, 1},
                          {"three jobs of two", {0, 3, 1, 4, 2, 5}, 2},
                          {"jobs backwards on many threads", {5, 4, 3, 2, 1, 0}, 7}};
  ASSERT_FALSE(control("generator", sh::text("philox")).failed);
  for (const Split& split : splits) {
    SCOPED_TRACE(split.name);
    ASSERT_FALSE(control("threads", sh::scalar(split.threads)).failed);
    for (int r : split.order) {
      ASSERT_FALSE(sh::call(0, {sh::text("seed"), sh::scalar(31), sh::text("Substream"), sh::scalar(r)}).failed);
      const sh::CallResult first = sh::call(1, {sh::scalar(7000), mu_in, sigma_in, p_in});
      const sh::CallResult rest = sh::call(1, {sh::scalar(N - 7000), mu_in, sigma_in, p_in});
      std::vector<double> drawn = sh::values_of(first.outputs[0]);
      const std::vector<double> more = sh::values_of(rest.outputs[0]);
      drawn.insert(drawn.end(), more.begin(), more.end());
      EXPECT_EQ(0, std::memcmp(drawn.data(), expected[r].data(), drawn.size() * sizeof(double))) << r;
      const sh::CallResult saved = control("state", nullptr, 1);
      EXPECT_EQ(field_values(saved, "substream"), std::vector<double>{static_cast<double>(r)});
      EXPECT_EQ(field_values(saved, "philox"), (std::vector<double>{31, 0, 3.0 * N, 0}));
    }
  }
}

// Seeding with a substream: only with Philox chosen, j from 0 to 2^31 - 1;
// substream 0 is the seed's own stream.
TEST_F(MixdrawStream, SubstreamSeedsAreCheckedAndSubstreamZeroIsTheSeed) {
  auto seed_at = [](double seed, const mxArray* word, const mxArray* j) {
    return sh::call(0, {sh::text("seed"), sh::scalar(seed), word, j});
  };
  EXPECT_EQ(seed_at(3, sh::text("substream"), sh::scalar(1)).identifier, "mixdraw:substreamUsage");  // xorshift
  ASSERT_FALSE(control("generator", sh::text("philox")).failed);
  struct Case {
    const char* name;
    double seed;
    const mxArray* word;
    const mxArray* j;
  };
  const Case refused[] = {{"negative", 3, sh::text("substream"), sh::scalar(-1)},
                          {"past 2^31 - 1", 3, sh::text("substream"), sh::scalar(2147483648.0)},
                          {"fractional", 3, sh::text("substream"), sh::scalar(1.5)},
                          {"text", 3, sh::text("substream"), sh::text("1")},
                          {"seed 0", 0, sh::text("substream"), sh::scalar(1)},
                          {"another word", 3, sh::text("substreams"), sh::scalar(1)}};
  ASSERT_FALSE(control("seed", sh::scalar(3)).failed);
  const std::vector<double> seeded = field_values(control("state", nullptr, 1), "philox");
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(seed_at(c.seed, c.word, c.j).identifier, "mixdraw:substreamUsage");
    EXPECT_EQ(field_values(control("state", nullptr, 1), "philox"), seeded);
  }
  EXPECT_EQ(sh::call(0, {sh::text("seed"), sh::scalar(3), sh::text("substream")}).identifier, "mixdraw:usage");
  ASSERT_FALSE(seed_at(3, sh::text("substream"), sh::scalar(2147483647.0)).failed);
  EXPECT_EQ(field_values(control("state", nullptr, 1), "substream"), std::vector<double>{2147483647.0});
  const std::vector<double> own = sh::values_of(sh::call(1, {sh::scalar(50)}).outputs[0]);
  ASSERT_FALSE(seed_at(3, sh::text("substream"), sh::scalar(0)).failed);
  const std::vector<double> zero = sh::values_of(sh::call(1, {sh::scalar(50)}).outputs[0]);
  ASSERT_FALSE(control("seed", sh::scalar(3)).failed);
  EXPECT_EQ(sh::values_of(sh::call(1, {sh::scalar(50)}).outputs[0]), zero);
  EXPECT_NE(own, zero);
}

// A 64-bit seed as its two words [low high] is the Philox key; the xorshift
// stream takes seed low XOR high (1 for 0). [s 0] is seed s.
TEST_F(MixdrawStream, SeedsOfTwoWordsAreSixtyFourBitKeys) {
  struct Case {
    const char* name;
    std::vector<double> words;
    const char* identifier;      // null: accepted
    std::uint32_t xorshift_seed;  // the xorshift stream's seed, when accepted
  };
  const Case cases[] = {{"a 32-bit seed", {5, 0}, nullptr, 5},
                        {"a 64-bit key", {5, 4000000000.0}, nullptr, 5u ^ 4000000000u},
                        {"equal words", {7, 7}, nullptr, 1},
                        {"zero", {0, 0}, "mixdraw:zeroSeed", 0},
                        {"a word past 2^32 - 1", {5, 4294967296.0}, "mixdraw:usage", 0},
                        {"a fraction", {0.5, 1}, "mixdraw:usage", 0}};
  for (const char* generator : {"xorshift", "philox"}) {
    ASSERT_FALSE(control("generator", sh::text(generator)).failed);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const sh::CallResult result = control("seed", sh::double_array({1, 2}, c.words));
      EXPECT_EQ(result.identifier, c.identifier ? c.identifier : "");
      if (c.identifier) continue;
      const sh::CallResult saved = control("state", nullptr, 1);
      EXPECT_EQ(field_values(saved, "philox"), (std::vector<double>{c.words[0], c.words[1], 0, 0}));
      EXPECT_EQ(field_values(saved, "xorshift"),
                std::vector<double>{static_cast<double>(sampler::seed_state(c.xorshift_seed))});
    }
  }
  // Seed 5 and [5 0] draw the same Philox stream; [5 1] another.
  ASSERT_FALSE(control("seed", sh::scalar(5)).failed);
  const std::vector<double> five = sh::values_of(sh::call(1, {sh::scalar(20)}).outputs[0]);
  ASSERT_FALSE(control("seed", sh::double_array({1, 2}, {5, 0})).failed);
  EXPECT_EQ(sh::values_of(sh::call(1, {sh::scalar(20)}).outputs[0]), five);
  ASSERT_FALSE(control("seed", sh::double_array({1, 2}, {5, 1})).failed);
  EXPECT_NE(sh::values_of(sh::call(1, {sh::scalar(20)}).outputs[0]), five);
  EXPECT_EQ(control("seed", sh::double_array({2, 1}, {5, 0})).identifier, "mixdraw:usage");
}

// The saved state's fields, and how a struct that gives a generator's part
// twice, or a field of the wrong form, is refused.
TEST_F(MixdrawStream, SavedStatesHoldBothGeneratorsAndRefuseDisagreement) {
  ASSERT_FALSE(control("generator", sh::text("philox")).failed);
  ASSERT_FALSE(sh::call(0, {sh::text("seed"), sh::scalar(6), sh::text("substream"), sh::scalar(4)}).failed);
  sh::call(1, {sh::scalar(10)});
  const sh::CallResult saved = control("state", nullptr, 1);
  EXPECT_EQ(field_values(saved, "state"), (std::vector<double>{6, 0, 20, 0}));
  EXPECT_EQ(field_values(saved, "philox"), field_values(saved, "state"));
  EXPECT_EQ(field_values(saved, "xorshift"), std::vector<double>{static_cast<double>(sampler::seed_state(6))});
  EXPECT_EQ(field_values(saved, "substream"), std::vector<double>{4});
  EXPECT_EQ(field_values(saved, "clock"), std::vector<double>{0});

  auto with = [](double xorshift, std::vector<double> philox, double substream) {
    return sh::struct_scalar({{"state", sh::double_array({1, 4}, philox)},
                              {"clock", sh::logical_scalar(false)},
                              {"generator", sh::text("philox")},
                              {"xorshift", sh::scalar(xorshift)},
                              {"philox", sh::double_array({1, 4}, {6, 0, 20, 0})},
                              {"substream", sh::scalar(substream)}});
  };
  struct Case {
    const char* name;
    const mxArray* state;
    const char* identifier;  // null: accepted
  };
  const Case cases[] = {
      {"as saved", with(7, {6, 0, 20, 0}, 4), nullptr},
      {"state and philox disagree", with(7, {6, 1, 20, 0}, 4), "mixdraw:savedState"},
      {"substream past 2^31 - 1", with(7, {6, 0, 20, 0}, 2147483648.0), "mixdraw:savedState"},
      {"xorshift state 0 with the clock off", with(0, {6, 0, 20, 0}, 4), "mixdraw:zeroSeed"},
      {"xorshift not a word", with(-2, {6, 0, 20, 0}, 4), "mixdraw:savedState"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const sh::CallResult result = control("seed", c.state);
    EXPECT_EQ(result.identifier, c.identifier ? c.identifier : "");
  }
}

TEST_F(MixdrawStream, BadControlCallsAreRefusedWithTheirIdentifier) {
  struct Case {
    const char* name;
    std::vector<const mxArray*> inputs;
    int nlhs;
    const char* identifier;
  };
  const mxArray* philox_state_too_short = sh::struct_scalar(
      {{"state", sh::double_array({1, 3}, {1, 2, 3})}, {"clock", sh::logical_scalar(false)},
       {"generator", sh::text("philox")}});
  const mxArray* unknown_generator = sh::struct_scalar(
      {{"state", sh::scalar(5)}, {"clock", sh::logical_scalar(false)}, {"generator", sh::text("mt19937")}});
  const Case cases[] = {
      {"unknown word", {sh::text("seeds"), sh::scalar(1)}, 0, "mixdraw:unknownControl"},
      {"text N", {sh::text("10")}, 1, "mixdraw:unknownControl"},
      {"unknown generator", {sh::text("generator"), sh::text("mt19937")}, 0, "mixdraw:generatorUsage"},
      {"generator as a number", {sh::text("generator"), sh::scalar(1)}, 0, "mixdraw:generatorUsage"},
      {"no threads", {sh::text("threads"), sh::scalar(0)}, 0, "mixdraw:threadsUsage"},
      {"too many threads", {sh::text("threads"), sh::scalar(257)}, 0, "mixdraw:threadsUsage"},
      {"fractional threads", {sh::text("threads"), sh::scalar(1.5)}, 0, "mixdraw:threadsUsage"},
      {"laststate with an input", {sh::text("laststate"), sh::scalar(1)}, 1, "mixdraw:usage"},
      {"short Philox state", {sh::text("seed"), philox_state_too_short}, 0, "mixdraw:savedState"},
      {"unknown saved generator", {sh::text("seed"), unknown_generator}, 0, "mixdraw:savedState"},
  };
  ASSERT_FALSE(control("seed", sh::scalar(3)).failed);
  const std::uint32_t seeded = module_xorshift();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const sh::CallResult result = sh::call(c.nlhs, c.inputs);
    EXPECT_TRUE(result.failed);
    EXPECT_EQ(result.identifier, c.identifier);
    EXPECT_EQ(module_xorshift(), seeded);
    EXPECT_EQ(generator_in_use(), "xorshift");
  }
  // A real numeric N is still checked as before.
  EXPECT_EQ(sh::call(1, {sh::double_array({1, 2}, {1, 2})}).identifier, "mixdraw:countClass");
}

// A saved clock is 0 or 1, logical or numeric; anything else would read as
// "on" and silently make a restored stream unseeded.
TEST_F(MixdrawStream, SavedClocksOtherThanZeroOrOneAreRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  ASSERT_FALSE(control("seed", sh::scalar(4)).failed);
  const std::vector<double> seeded = field_values(control("state", nullptr, 1), "state");
  for (double clock : {nan, 2.0, -1.0, 0.5, std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(clock);
    const sh::CallResult result =
        control("seed", sh::struct_scalar({{"state", sh::scalar(9)}, {"clock", sh::scalar(clock)}}));
    EXPECT_EQ(result.identifier, "mixdraw:savedState");
    EXPECT_EQ(field_values(control("state", nullptr, 1), "state"), seeded);
  }
  for (mxArray* clock : {sh::scalar(0), sh::scalar(1), sh::logical_scalar(true), sh::numeric_array(mxINT8_CLASS, {1, 1}, {1})}) {
    ASSERT_FALSE(control("seed", sh::struct_scalar({{"state", sh::scalar(9)}, {"clock", clock}})).failed);
    EXPECT_EQ(field_values(control("state", nullptr, 1), "clock")[0], mxGetScalar(clock));
  }
}

// A Philox substream ends at position 2^64 - 1: a draw whose words would
// pass it is refused before anything is allocated, with the stream where it
// was; up to it, one call, a split call and two threads draw the same bits,
// which the core draws from that position.
TEST_F(MixdrawStream, PhiloxDrawsStopAtTheSubstreamsLastPosition) {
  sampler::build_tables_once();
  const double top = 4294967295.0;
  const mxArray* near_end = sh::struct_scalar({{"state", sh::double_array({1, 4}, {5, 6, top - 40, top})},
                                               {"clock", sh::logical_scalar(false)},
                                               {"generator", sh::text("philox")},
                                               {"substream", sh::scalar(3)}});
  const std::uint64_t first_word = ~std::uint64_t{0} - 40;
  const int d = 3, N = 10;  // 40 words: up to the last position exactly
  std::vector<double> mu(d, 0.5), sigma{2, 0, 0, 0.5, 1, 0, 0.1, 0.2, 3}, p{1.0}, expected(d * N), factor(d * d);
  sampler::draw_request request = sampler::draw_request::packed(mu.data(), sigma.data(), p.data(), d, 1, N, 1, 1);
  request.samples = expected.data();
  request.factor = factor.data();
  sampler::mixdraw_philox(request, {5u, 6u}, 3, first_word, 1);
  const mxArray* mu_in = sh::double_array({3, 1}, mu);
  const mxArray* sigma_in = sh::double_array({3, 3}, sigma);

  for (const std::vector<double>& split : {std::vector<double>{N}, std::vector<double>{3, 7}}) {
    for (double threads : {1.0, 2.0}) {
      ASSERT_FALSE(control("threads", sh::scalar(threads)).failed);
      ASSERT_FALSE(control("seed", near_end).failed);
      std::vector<double> drawn;
      for (double count : split) {
        const auto part = sh::values_of(sh::call(1, {sh::scalar(count), mu_in, sigma_in}).outputs[0]);
        drawn.insert(drawn.end(), part.begin(), part.end());
      }
      EXPECT_EQ(0, std::memcmp(drawn.data(), expected.data(), expected.size() * sizeof(double)));
      const std::vector<double> at_end{5, 6, top, top};
      EXPECT_EQ(field_values(control("state", nullptr, 1), "state"), at_end);
      const sh::CallResult refused = sh::call(2, {sh::scalar(1), mu_in, sigma_in});
      EXPECT_EQ(refused.identifier, "mixdraw:streamExhausted");
      EXPECT_EQ(refused.allocations, 0);
      EXPECT_EQ(refused.outputs[0], nullptr);
      EXPECT_EQ(field_values(control("state", nullptr, 1), "state"), at_end);
      EXPECT_FALSE(sh::call(1, {sh::scalar(0), mu_in, sigma_in}).failed);  // nothing to draw, nothing passed
    }
  }
  // Refused whole, not drawn in part: 11 samples from 40 words before the end.
  ASSERT_FALSE(control("seed", near_end).failed);
  EXPECT_EQ(sh::call(1, {sh::scalar(N + 1), mu_in, sigma_in}).identifier, "mixdraw:streamExhausted");
}

// Streams are values (what the Python package's Stream objects each hold):
// another stream, seeded and drawn on another thread, leaves the module's
// stream as it was, its state and step count included (the overlap warning
// comes exactly where it would have), and draws what the module's stream
// draws from the same seed.
TEST_F(MixdrawStream, AnotherStreamDrawsApartFromTheModulesStream) {
  ASSERT_FALSE(control("seed", sh::scalar(1015)).failed);
  steps_only(5373367);  // one step short of the next seed's segment
  const std::uint32_t module_state = module_xorshift();

  mixdraw_stream::stream other;
  EXPECT_EQ(other.chosen(), mixdraw_stream::generator::xorshift);  // as the module's at load
  ASSERT_FALSE(other.choose("philox"));
  ASSERT_FALSE(other.seed(mixdraw_stream::seed_from_number(9)));
  const int d = 2, N = 100;
  const std::vector<double> mu(d, 0.0), sigma{1, 0, 0, 1}, p{1.0};
  std::vector<double> drawn_apart(d * N), factor(d * d);
  sampler::draw_request request = sampler::draw_request::packed(mu.data(), sigma.data(), p.data(), d, 1, N, 1, 1);
  request.samples = drawn_apart.data();
  request.factor = factor.data();
  std::thread([&] { ASSERT_FALSE(other.draw(request)); }).join();
  EXPECT_EQ(other.current().position, 3u * N);

  EXPECT_EQ(module_xorshift(), module_state);
  EXPECT_EQ(warning_ids(steps_only(1)), ids{"mixdraw:streamOverlap"});
  ASSERT_FALSE(control("generator", sh::text("philox")).failed);
  ASSERT_FALSE(control("seed", sh::scalar(9)).failed);
  EXPECT_EQ(sh::values_of(sh::call(1, {sh::scalar(N), sh::double_array({2, 1}, mu)}).outputs[0]), drawn_apart);
}

}  // namespace
