// The mixdraw entry built as for a 32-bit host (size_t of 32 bits): byte
// counts of 2^32 or more would wrap there, so element counts stop below 2^29.
#include <gtest/gtest.h>

#include <vector>

#include "host/substitute/substitute_host.h"

namespace {

namespace sh = substitute_host;

TEST(Mixdraw32BitSizes, RefusesArraysWhoseByteCountWouldWrap) {
  struct Case {
    const char* name;
    int nlhs;
    std::vector<const mxArray*> inputs;
  };
  const Case cases[] = {
      // 23171^2 elements of default covariance: about 4 GB, which wraps to 190 KB.
      {"default covariance of 23171^2 elements", 1, {sh::scalar(1), sh::double_array({23171, 1})}},
      {"2^29 component numbers", 2, {sh::scalar(536870912.0), sh::double_array({0, 1})}},
      {"2^29 samples of 2 dimensions", 1, {sh::scalar(268435456.0), sh::double_array({2, 1})}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const sh::CallResult result = sh::call(k.nlhs, k.inputs);
    EXPECT_TRUE(result.failed);
    EXPECT_EQ(result.identifier, "mixdraw:tooLarge");
    EXPECT_EQ(result.allocations, 0);
  }
  const sh::CallResult small = sh::call(2, {sh::scalar(5), sh::double_array({3, 1})});
  EXPECT_FALSE(small.failed) << small.message;
  sh::reset();
}

}  // namespace
