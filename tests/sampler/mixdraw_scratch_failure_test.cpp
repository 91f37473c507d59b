// A scratch allocation that fails on any thread of a Philox draw: the call
// ends with mixdraw:outOfMemory after every thread has been joined (an
// exception leaving a thread would end the process), the outputs are
// released, and the stream stays where it was. This binary's own operator
// new stands in for memory running out: armed, it refuses the draw's batch
// buffers (of a size nothing else here asks for) on the threads chosen.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "host/substitute/substitute_host.h"

namespace {

// The Philox words of a full batch of 3-D samples: 1024 samples of 4 words.
constexpr std::size_t batch_bytes = 1024 * 4 * sizeof(std::uint32_t);

enum class refuse { nowhere, on_caller, on_helpers, everywhere };
std::atomic<refuse> refusing{refuse::nowhere};
std::thread::id caller;

bool refused(std::size_t bytes) {
  const refuse where = refusing.load();
  if (where == refuse::nowhere || bytes != batch_bytes) return false;
  const bool on_caller = std::this_thread::get_id() == caller;
  return where == refuse::everywhere || (where == refuse::on_caller) == on_caller;
}

}  // namespace

void* operator new(std::size_t bytes) {
  if (refused(bytes)) throw std::bad_alloc();
  if (void* block = std::malloc(bytes ? bytes : 1)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace {

namespace sh = substitute_host;

sh::CallResult control(const std::string& word, const mxArray* argument = nullptr, int nlhs = 0) {
  std::vector<const mxArray*> inputs{sh::text(word)};
  if (argument) inputs.push_back(argument);
  return sh::call(nlhs, inputs);
}

TEST(ScratchFailure, AnyThreadsFailedAllocationIsAnErrorWithEverythingReleased) {
  caller = std::this_thread::get_id();
  struct Case {
    refuse where;
    double threads;
  };
  const Case cases[] = {{refuse::on_helpers, 4}, {refuse::on_caller, 4}, {refuse::everywhere, 4},
                        {refuse::on_caller, 1}};
  ASSERT_FALSE(control("generator", sh::text("philox")).failed);
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.where));
    SCOPED_TRACE(c.threads);
    const mxArray* mu = sh::double_array({3, 1}, {1, 2, 3});
    ASSERT_FALSE(control("threads", sh::scalar(c.threads)).failed);
    ASSERT_FALSE(control("seed", sh::scalar(8)).failed);
    const std::vector<double> before = sh::values_of(sh::field_of(control("state", nullptr, 1).outputs[0], "philox"));

    refusing = c.where;
    const sh::CallResult failed = sh::call(2, {sh::scalar(200000), mu});
    refusing = refuse::nowhere;
    ASSERT_TRUE(failed.failed);
    EXPECT_EQ(failed.identifier, "mixdraw:outOfMemory");
    EXPECT_EQ(failed.message, "Out of memory: a thread of the draw could not allocate its scratch memory");
    EXPECT_EQ(failed.unfreed, 0);
    EXPECT_EQ(failed.allocations, failed.frees);
    for (mxArray* output : failed.outputs) EXPECT_EQ(output, nullptr);
    EXPECT_EQ(sh::values_of(sh::field_of(control("state", nullptr, 1).outputs[0], "philox")), before);

    // With memory again, the same call draws what a fresh seed draws.
    const sh::CallResult drawn = sh::call(1, {sh::scalar(200000), mu});
    ASSERT_FALSE(drawn.failed) << drawn.message;
    ASSERT_FALSE(control("seed", sh::scalar(8)).failed);
    EXPECT_EQ(sh::values_of(drawn.outputs[0]), sh::values_of(sh::call(1, {sh::scalar(200000), mu}).outputs[0]));
    sh::reset();
  }
  control("generator", sh::text("xorshift"));
}

}  // namespace
