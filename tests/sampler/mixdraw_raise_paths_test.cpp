// The raise paths of mixdraw that Octave cannot be made to take at will:
// memory that runs out at any allocation of a call, control calls included,
// is mixdraw:outOfMemory with its one text, raised once everything the call
// took is given back (no block left, no output, the stream where it was); a
// warning made an error keeps its identifier and leaves nothing behind
// either. Each call of the table is made again and again with its first,
// second, ... allocation refused (the host's blocks and arrays and the
// entry's own memory, counted alike) until none is left to refuse.
// (Every raise path's identifier in Octave: mixdraw_identifiers_test.m;
// threads of a Philox draw that run out: mixdraw_scratch_failure_tests.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/substitute/substitute_host.h"
#include "sampler/stream.h"
#include "sampler/stream_control.h"

namespace {

namespace sh = substitute_host;
using Inputs = std::vector<const mxArray*>;

class MixdrawRaisePaths : public ::testing::Test {
 protected:
  void TearDown() override {
    sh::call(0, {sh::text("seed"), sh::text("shuffle")});  // back to the default stream
    sh::reset();
  }
};

bool same_stream(const mixdraw_stream::state& a, const mixdraw_stream::state& b) {
  return a.chosen == b.chosen && a.clock == b.clock && a.xorshift == b.xorshift && a.key == b.key &&
         a.position == b.position && a.substream == b.substream;
}

mxArray* identity_blocks(mwSize d, const std::vector<mwSize>& more_dims) {
  std::vector<mwSize> dims{d, d};
  dims.insert(dims.end(), more_dims.begin(), more_dims.end());
  mxArray* blocks = sh::double_array(dims);
  double* values = mxGetPr(blocks);
  for (std::size_t k = 0; k < mxGetNumberOfElements(blocks); k += d * d)
    for (mwSize i = 0; i < d; ++i) values[k + i * (d + 1)] = 1.0;
  return blocks;
}

TEST_F(MixdrawRaisePaths, EveryAllocationThatRunsOutIsOutOfMemoryWithNothingLeft) {
  struct Case {
    const char* name;
    int nlhs;
    Inputs inputs;
  };
  const Case cases[] = {
      {"defaults: mu and p made", 1, {}},
      {"one sigma for a whole grid: copied for each mixture, two outputs",
       2,
       {sh::scalar(4), sh::double_array({2, 1, 2, 3}), identity_blocks(2, {2}),
        sh::double_array({1, 1, 2, 3}, std::vector<double>(6, 0.5)), sh::scalar(2)}},
      {"no weights for a grid of two components: mu copied", 2, {sh::scalar(3), sh::double_array({2, 1, 2, 2})}},
      {"variances drawn as full blocks", 1,
       {sh::scalar(2), sh::double_array({3, 1}), sh::double_array({3, 1}, {0, 1, 1})}},
      {"'state'", 1, {sh::text("state")}},
      {"'laststate'", 1, {sh::text("laststate")}},
      {"'generator'", 1, {sh::text("generator")}},
      {"'threads'", 1, {sh::text("threads")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    long refused = 0;
    for (long n = 1;; ++n) {
      ASSERT_LT(n, 100) << "the call never stops allocating";
      const mixdraw_stream::state before = stream_control::module_stream().current();
      sh::fail_allocation(n);
      const sh::CallResult result = sh::call(c.nlhs, c.inputs);
      sh::fail_allocation(0);
      if (!result.failed) break;  // past the call's last allocation
      SCOPED_TRACE(n);
      ++refused;
      EXPECT_EQ(result.identifier, "mixdraw:outOfMemory");
      EXPECT_EQ(result.message, "Out of memory: a thread of the draw could not allocate its scratch memory");
      EXPECT_EQ(result.unfreed, 0);
      for (mxArray* output : result.outputs) EXPECT_EQ(output, nullptr);
      EXPECT_TRUE(same_stream(stream_control::module_stream().current(), before));
    }
    EXPECT_GT(refused, 0);
  }
}

TEST_F(MixdrawRaisePaths, WarningsMadeErrorsKeepTheirIdentifierAndLeaveNothing) {
  // State 34504 lies on a cycle of 585 steps, which 289 1-D samples pass.
  const Inputs short_cycle{
      sh::text("seed"), sh::struct_scalar({{"state", sh::scalar(34504)}, {"clock", sh::logical_scalar(false)}})};
  struct Case {
    const char* identifier;
    Inputs setup;  // a control call first, if any
    Inputs inputs;
  };
  const Case cases[] = {
      {"mixdraw:shapeReceived", {}, {sh::scalar(1), sh::double_array({3, 2})}},  // before anything is taken
      {"mixdraw:streamRepeats", short_cycle, {sh::scalar(289)}},                 // within the draw
      {"mixdraw:weightsOmitted", {}, {sh::scalar(3), sh::double_array({2, 1, 2})}},  // after it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.identifier);
    if (!c.setup.empty()) {
      ASSERT_FALSE(sh::call(0, c.setup).failed);
    }
    sh::make_warning_an_error(c.identifier);
    const sh::CallResult result = sh::call(2, c.inputs);
    sh::make_warning_an_error("");
    ASSERT_TRUE(result.failed);
    EXPECT_EQ(result.identifier, c.identifier);
    EXPECT_EQ(result.unfreed, 0);
    for (mxArray* output : result.outputs) EXPECT_EQ(output, nullptr);
  }
}

}  // namespace
