#include "tests/port/virtual_clock.h"

#include <cstdio>
#include <cstdlib>
#include <list>
#include <system_error>

namespace port_test {
namespace {

using time_point = VirtualClock::time_point;

struct waiter {
  time_point deadline;
  const port_platform::waker* key;  // what the writer notifies it by; null for sleep_until
  bool runnable = false;
  std::condition_variable resume;
};

// Lock order: a caller's lock (the writer's), then this one.
std::mutex clock_lock;
time_point virtual_now{std::chrono::hours(1)};
int running = 0;               // taking part and not waiting
std::list<waiter*> waiters;    // in the order they began to wait
bool refusing_threads = false;

void wake_locked(waiter& w) {
  w.runnable = true;
  ++running;
  w.resume.notify_one();
}

// When every thread waits, time jumps to the earliest deadline (the first to
// wait among equals) and that waiter alone runs.
void advance_locked() {
  if (running > 0) return;
  waiter* next = nullptr;
  for (waiter* w : waiters)
    if (!w->runnable && (!next || w->deadline < next->deadline)) next = w;
  if (!next) {
    std::fprintf(stderr, "virtual clock: every thread waits for ever\n");
    std::abort();
  }
  if (next->deadline > virtual_now) virtual_now = next->deadline;
  wake_locked(*next);
}

void wait_on(const port_platform::waker* key, port_platform::pulse_lock* lock, time_point deadline) {
  std::unique_lock<std::mutex> guard(clock_lock);
  if (deadline <= virtual_now) return;
  waiter w;
  w.deadline = deadline;
  w.key = key;
  waiters.push_back(&w);
  --running;
  advance_locked();
  if (lock) lock->unlock();
  w.resume.wait(guard, [&w] { return w.runnable; });
  waiters.remove(&w);
  guard.unlock();
  if (lock) lock->lock();
}

time_point clock_now() {
  std::lock_guard<std::mutex> guard(clock_lock);
  return virtual_now;
}

void clock_wait_until(port_platform::waker& wake, port_platform::pulse_lock& lock, time_point deadline) {
  wait_on(&wake, &lock, deadline);
}

// The waiter on `wake` is woken when time reaches `at` (at once if it has),
// or by its own earlier deadline; one that is not waiting checks again anyway.
void clock_wake_at(port_platform::waker& wake, time_point at) {
  std::lock_guard<std::mutex> guard(clock_lock);
  for (waiter* w : waiters)
    if (w->key == &wake && !w->runnable) {
      if (at <= virtual_now)
        wake_locked(*w);
      else if (at < w->deadline)
        w->deadline = at;
      break;
    }
}

void clock_notify(port_platform::waker& wake) { clock_wake_at(wake, time_point{}); }

void worker_ends() {
  std::lock_guard<std::mutex> guard(clock_lock);
  --running;
  advance_locked();
}

std::thread start_taking_part(port_platform::thread_routine routine, void* argument) {
  {
    std::lock_guard<std::mutex> guard(clock_lock);
    if (refusing_threads) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    ++running;
  }
  try {
    return std::thread([routine, argument] {
      routine(argument);
      worker_ends();
    });
  } catch (...) {
    worker_ends();
    throw;
  }
}

}  // namespace

VirtualClock::VirtualClock() : saved_timing_(port_platform::timing), saved_starter_(port_platform::start_thread) {
  std::lock_guard<std::mutex> guard(clock_lock);
  running = 1;
  port_platform::timing = {clock_now, clock_wait_until, clock_notify, clock_wake_at};
  port_platform::start_thread = start_taking_part;
}

VirtualClock::~VirtualClock() {
  port_platform::timing = saved_timing_;
  port_platform::start_thread = saved_starter_;
}

time_point VirtualClock::now() { return clock_now(); }

std::int64_t VirtualClock::now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(clock_now().time_since_epoch()).count();
}

void VirtualClock::sleep_until(time_point deadline) { wait_on(nullptr, nullptr, deadline); }

void VirtualClock::settle() { wait_on(nullptr, nullptr, clock_now() + std::chrono::nanoseconds(1)); }

void VirtualClock::refuse_threads(bool refuse) {
  std::lock_guard<std::mutex> guard(clock_lock);
  refusing_threads = refuse;
}

}  // namespace port_test
