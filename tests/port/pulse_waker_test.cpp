// The pulse writer's waker on the system clock: notify wakes the waiter at
// once, and wake_at (a timerfd on Linux, a waitable timer on Windows) lets it
// sleep until the time given, so that handing a pulse to an idle worker does
// not wake it before its write is due.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "port/platform.h"

namespace {

using port_platform::pulse_clock;
using std::chrono::milliseconds;

TEST(PulseWaker, NotifyWakesAtOnceAndWakeAtOnlyAtItsTime) {
  struct wake_case {
    const char* what;
    bool notify;
    milliseconds earliest;  // after the other thread's call (a Windows timer may fire a tick early)
  };
  const wake_case cases[] = {
      {"notify", true, milliseconds(0)},
#if defined(__linux__) || defined(_WIN32)
      {"wake_at, 80 ms on", false, milliseconds(60)},
#else
      {"wake_at, where it wakes at once", false, milliseconds(0)},
#endif
  };
  for (const wake_case& c : cases) {
    SCOPED_TRACE(c.what);
    port_platform::pulse_mutex lock;
    port_platform::waker wake;
    bool told = false;
    pulse_clock::time_point called{};
    port_platform::pulse_lock guard(lock);
    std::thread other([&] {
      std::lock_guard<port_platform::pulse_mutex> other_guard(lock);  // once the waiter sleeps
      told = true;
      called = pulse_clock::now();
      if (c.notify)
        port_platform::timing.notify(wake);
      else
        port_platform::timing.wake_at(wake, called + milliseconds(80));
    });
    // Told first, yet asleep until wake_at's time. The deadline only bounds a hang.
    const auto deadline = pulse_clock::now() + std::chrono::seconds(10);
    while (!told && pulse_clock::now() < deadline) port_platform::timing.wait_until(wake, guard, deadline);
    const auto woke = pulse_clock::now();
    guard.unlock();
    other.join();
    EXPECT_TRUE(told);
    EXPECT_GE(woke - called, c.earliest);
    EXPECT_LT(woke - called, std::chrono::seconds(5));
  }
}

#ifdef __linux__
// Timerfds are the host's file descriptors too: a burst of overlapping pulses
// takes at most 64, and they come back with their wakers.
TEST(PulseWaker, HoldsAtMost64TimerfdsAndGivesThemBack) {
  const auto timers_in = [](const std::vector<std::unique_ptr<port_platform::waker>>& wakers) {
    int count = 0;
    for (const auto& w : wakers) count += w->timer >= 0;
    return count;
  };
  std::vector<std::unique_ptr<port_platform::waker>> wakers;
  for (int i = 0; i < 200; ++i) wakers.push_back(std::make_unique<port_platform::waker>());
  const int held = timers_in(wakers);
  EXPECT_LE(held, 64);
  EXPECT_GE(held, 60);  // the writer's own few aside
  wakers.clear();
  for (int i = 0; i < held; ++i) wakers.push_back(std::make_unique<port_platform::waker>());
  EXPECT_EQ(timers_in(wakers), held);
}
#endif

}  // namespace

// A real-time worker and the host's thread share the pulse writer's lock: on
// Linux it must hand a waiting worker's priority to a preempted holder.
#ifdef __linux__
TEST(PulseMutex, InheritsPriority) {
  port_platform::pulse_mutex lock;
  EXPECT_TRUE(lock.inherits_priority());
  port_platform::pulse_lock guard(lock);
  EXPECT_TRUE(guard.owns_lock());
}
#endif
