// The few operating-system services the port modules need beyond the C++
// standard library: loading a library by path, resolving an export, releasing
// the reference, the system's reason when one of these fails, starting a
// thread, the pulse writer's clock, real-time priority for its threads, and
// (on Windows) a 1 ms timer tick while pulses are pending.
#ifndef PORT_PLATFORM_H
#define PORT_PLATFORM_H

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#ifndef _WIN32
#include <pthread.h>
#endif

namespace port_platform {

using library_handle = void*;
// Any exported function; callers cast it to the entry's real type.
using entry_point = void (*)();

// Loads the library at `path`, taking one reference; null when it cannot.
library_handle load_library(const char* path);
// The export named `name`, or null.
entry_point find_entry(library_handle library, const char* name);
// Gives back the reference that load_library took.
void release_library(library_handle library);
// The system's text for why the last load_library or find_entry on this
// thread failed (dlerror, or GetLastError's message on Windows).
std::string failure_reason();

// Starts routine(argument) on a new thread; throws std::system_error when the
// system has no thread to give. A variable, so that tests can put in a
// starter that fails, or one that counts the threads. On Windows the thread
// holds a reference on the module this code is in until routine has
// returned (it ends through FreeLibraryAndExitThread): the module's code is
// never unmapped under a worker, and an unload never has to wait for one,
// which it could not do under the loader's lock that a thread's end needs.
using thread_routine = void (*)(void* argument);
extern std::thread (*start_thread)(thread_routine routine, void* argument);

// The pulse writer's lock. A real-time worker takes it, and so does the
// host's thread, which a busy machine may preempt while it holds it: on
// POSIX it inherits the priority of the thread waiting for it
// (PTHREAD_PRIO_INHERIT), so that the holder runs until it lets go instead
// of keeping the worker waiting (priority inversion). Windows has no such
// mutex: there the holder runs at the workers' priority while it holds it
// (docs/internals.md, Priorities). Lockable, for std::unique_lock.
class pulse_mutex {
 public:
  pulse_mutex();
  ~pulse_mutex();
  pulse_mutex(const pulse_mutex&) = delete;
  pulse_mutex& operator=(const pulse_mutex&) = delete;
  void lock();
  bool try_lock();
  void unlock();
  // In the child of a fork, which may have inherited it held by a thread it
  // does not have: makes it new and unlocked, touching nothing else.
  void renew_in_child();
  // Whether its holder runs at its waiters' priority.
  bool inherits_priority() const;

 private:
  friend class pulse_condition;
#ifdef _WIN32
  std::mutex native_;
  int holder_priority_ = 0;  // the holder's own, given back at unlock
#else
  void init();
  pthread_mutex_t native_;
  bool inherits_ = false;
#endif
};
using pulse_lock = std::unique_lock<pulse_mutex>;
using pulse_clock = std::chrono::steady_clock;

// A condition variable over the pulse mutex, on the steady clock. (Not
// std::condition_variable_any, whose shared state would pin this module in
// memory through a unique symbol, so that unloading could never unmap it.)
class pulse_condition {
 public:
  pulse_condition();
  ~pulse_condition();
  pulse_condition(const pulse_condition&) = delete;
  pulse_condition& operator=(const pulse_condition&) = delete;
  // Releases `lock` and waits until notified or `deadline`; may return early.
  void wait_until(pulse_lock& lock, pulse_clock::time_point deadline);
  void notify_one();

 private:
#ifdef _WIN32
  std::condition_variable native_;
#else
  pthread_cond_t native_;
#endif
};

// What one thread of the pulse writer waits on: a timer it sleeps on (a
// timerfd on Linux, a waitable timer on Windows), which another thread can
// set to the moment the sleeper has work (wake_at) without waking it first.
// Elsewhere, or when no timer can be had (Linux keeps at most 64 timerfds
// for them), the condition variable alone.
struct waker {
  waker();
  ~waker();
  waker(const waker&) = delete;
  waker& operator=(const waker&) = delete;
  pulse_condition condition;
#ifdef _WIN32
  void* timer = nullptr;
#else
  int timer = -1;
#endif
};

// In the child of a fork: lets go of the waker's timer without setting it.
// A timerfd is one open file description shared with the parent, whose
// sleeper a setting would move.
void drop_inherited_timer(waker& wake) noexcept;

// A time on the pulse clock in seconds, as the timing record, lptClock and
// mixlpt.clock() give it: CLOCK_MONOTONIC on Linux (Python's
// time.monotonic()), QueryPerformanceCounter on Windows.
inline double clock_seconds(pulse_clock::time_point t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

// The clock the pulse writer reads and waits on: the steady clock and the
// waker's own waits, unless a test puts in a clock of its own whose time
// passes only when every thread waits. Variables, like start_thread. Calls
// on one waker are made under the lock its waiter waits with, so that none
// is missed.
struct pulse_timing {
  pulse_clock::time_point (*now)();
  // Releases `lock` and waits on `wake` until notify(wake), wake_at's time or
  // `deadline`; may also return early, so callers check again.
  void (*wait_until)(waker& wake, pulse_lock& lock, pulse_clock::time_point deadline);
  void (*notify)(waker& wake);
  // Wakes the waiter on `wake` by `at` (which replaces its deadline), not at
  // once: a real-time waiter would take the caller's processor right away.
  // Where the waker has no timer, it wakes the waiter now.
  void (*wake_at)(waker& wake, pulse_clock::time_point at);
};
extern pulse_timing timing;

// Moves the calling thread to real-time scheduling (SCHED_FIFO at a moderate
// priority, or the highest the rtprio limit allows below it; on Windows the
// time-critical thread priority), so that its writes come on time on a busy
// machine. False, changing nothing, where the system does not allow it.
bool use_realtime_priority();

// Whether the environment variable `name` is 0, a benchmark's switch: read
// on the host's thread, which alone sets the environment.
bool switched_off(const char* name);

// Whether pulse workers ask for real-time priority: unless the environment
// has LPTSTROBE_PRIORITY=0.
inline bool realtime_wanted() { return !switched_off("LPTSTROBE_PRIORITY"); }

// The calling thread's real-time scheduling as read back from the system
// ("SCHED_FIFO at priority 20"; "time-critical" on Windows); empty when it
// runs at normal priority.
std::string thread_scheduling();

// Lets the calling thread's timed waits end as close to their deadline as
// the system can (Linux otherwise lets them run up to 50 us late, to batch
// wake-ups); a no-op elsewhere.
void use_precise_wakeups();

// Windows sleeps in whole timer ticks (about 15.6 ms by default); these raise
// the tick to 1 ms and restore it. Calls pair up; no-ops elsewhere.
void raise_timer_resolution();
void restore_timer_resolution();

}  // namespace port_platform

#endif
