#include "port/platform.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#include <timeapi.h>
#else
#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#endif
#ifdef __linux__
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>
#endif

namespace port_platform {

namespace {
#ifdef _WIN32
std::thread start_system_thread(thread_routine routine, void* argument) {
  HMODULE self = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&start_system_thread),
                          &self))
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "GetModuleHandleExW");
  try {
    return std::thread([routine, argument, self] {
      routine(argument);
      FreeLibraryAndExitThread(self, 0);  // the module may go with this reference: never return into it
    });
  } catch (...) {
    FreeLibrary(self);
    throw;
  }
}
#else
std::thread start_system_thread(thread_routine routine, void* argument) { return std::thread(routine, argument); }
#endif

pulse_clock::time_point system_now() { return pulse_clock::now(); }

#if defined(__linux__)
bool has_timer(const waker& wake) { return wake.timer >= 0; }

// The steady clock is CLOCK_MONOTONIC here; a time at or before now fires at once.
void set_timer(const waker& wake, pulse_clock::time_point at) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
  itimerspec setting{};
  setting.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
  setting.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
  if (setting.it_value.tv_sec <= 0 && setting.it_value.tv_nsec <= 0) setting.it_value.tv_nsec = 1;  // 0 disarms
  timerfd_settime(wake.timer, TFD_TIMER_ABSTIME, &setting, nullptr);
}

// Returns early on a signal; callers check again.
void sleep_on_timer(const waker& wake) {
  std::uint64_t expirations;
  [[maybe_unused]] const ssize_t got = read(wake.timer, &expirations, sizeof expirations);
}
#elif defined(_WIN32)
bool has_timer(const waker& wake) { return wake.timer != nullptr; }

// Windows timers take a due time on their own clock: the steady clock's
// distance to `at`, in 100 ns units, from now (negative: relative).
void set_timer(const waker& wake, pulse_clock::time_point at) {
  const auto ticks = std::chrono::duration_cast<std::chrono::duration<long long, std::ratio<1, 10000000>>>(
                         at - pulse_clock::now())
                         .count();
  LARGE_INTEGER due;
  due.QuadPart = -std::max(ticks, 1LL);
  SetWaitableTimer(wake.timer, &due, 0, nullptr, nullptr, FALSE);
}

void sleep_on_timer(const waker& wake) { WaitForSingleObject(wake.timer, INFINITE); }
#else
bool has_timer(const waker&) { return false; }
void set_timer(const waker&, pulse_clock::time_point) {}
void sleep_on_timer(const waker&) {}
#endif

void system_wait_until(waker& wake, pulse_lock& lock, pulse_clock::time_point deadline) {
  if (!has_timer(wake)) {
    wake.condition.wait_until(lock, deadline);
    return;
  }
  set_timer(wake, deadline);
  lock.unlock();
  sleep_on_timer(wake);
  lock.lock();
}

void system_wake_at(waker& wake, pulse_clock::time_point at) {
  if (has_timer(wake))
    set_timer(wake, at);
  else
    wake.condition.notify_one();
}

void system_notify(waker& wake) { system_wake_at(wake, pulse_clock::time_point{}); }
}  // namespace

#if defined(__linux__)
namespace {
// A timerfd is a file descriptor, which the host needs as well: beyond this
// many (a burst of overlapping pulses), wakers use the condition variable.
constexpr int timer_limit = 64;
std::atomic<int> timers_held{0};
}  // namespace

waker::waker() {
  if (timers_held.fetch_add(1) < timer_limit) timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
  if (timer < 0) timers_held.fetch_sub(1);
}
waker::~waker() { drop_inherited_timer(*this); }
void drop_inherited_timer(waker& wake) noexcept {
  if (wake.timer < 0) return;
  close(std::exchange(wake.timer, -1));  // closing a descriptor leaves the shared timer as it is
  timers_held.fetch_sub(1);
}
#elif defined(_WIN32)
// A synchronization timer: a satisfied wait resets it. High resolution where
// the system has it, else one that follows the raised timer tick.
waker::waker() {
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
  constexpr DWORD CREATE_WAITABLE_TIMER_HIGH_RESOLUTION = 0x2;
#endif
  timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
  if (!timer) timer = CreateWaitableTimerW(nullptr, FALSE, nullptr);
}
waker::~waker() {
  if (timer) CloseHandle(timer);
}
void drop_inherited_timer(waker&) noexcept {}  // Windows has no fork
#else
waker::waker() = default;
waker::~waker() = default;
void drop_inherited_timer(waker&) noexcept {}
#endif

#ifdef _WIN32
// Windows has no priority-inheriting mutex: its holder takes the workers'
// priority itself for as long as it holds it (a priority ceiling), so that
// no ordinary thread preempts it while a worker may be waiting.
pulse_mutex::pulse_mutex() = default;
pulse_mutex::~pulse_mutex() = default;
void pulse_mutex::lock() {
  const int before = GetThreadPriority(GetCurrentThread());
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
  native_.lock();
  holder_priority_ = before;
}
bool pulse_mutex::try_lock() {
  const int before = GetThreadPriority(GetCurrentThread());
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
  if (native_.try_lock()) {
    holder_priority_ = before;
    return true;
  }
  SetThreadPriority(GetCurrentThread(), before);
  return false;
}
void pulse_mutex::unlock() {
  const int before = holder_priority_;
  native_.unlock();
  SetThreadPriority(GetCurrentThread(), before);
}
void pulse_mutex::renew_in_child() {}
bool pulse_mutex::inherits_priority() const { return true; }

pulse_condition::pulse_condition() = default;
pulse_condition::~pulse_condition() = default;
void pulse_condition::wait_until(pulse_lock& lock, pulse_clock::time_point deadline) {
  pulse_mutex& mutex = *lock.mutex();
  const int own_priority = mutex.holder_priority_;  // others may hold it meanwhile
  std::unique_lock<std::mutex> native(mutex.native_, std::adopt_lock);
  native_.wait_until(native, deadline);
  native.release();  // still held, by `lock`
  mutex.holder_priority_ = own_priority;
}
void pulse_condition::notify_one() { native_.notify_one(); }
#else
// Falls back to an ordinary mutex where the system refuses the protocol.
void pulse_mutex::init() {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  inherits_ = pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT) == 0 &&
              pthread_mutex_init(&native_, &attributes) == 0;
  if (!inherits_) pthread_mutex_init(&native_, nullptr);
  pthread_mutexattr_destroy(&attributes);
}
pulse_mutex::pulse_mutex() { init(); }
pulse_mutex::~pulse_mutex() { pthread_mutex_destroy(&native_); }
void pulse_mutex::lock() {
  if (const int error = pthread_mutex_lock(&native_)) throw std::system_error(error, std::system_category(), "lock");
}
bool pulse_mutex::try_lock() { return pthread_mutex_trylock(&native_) == 0; }
void pulse_mutex::unlock() { pthread_mutex_unlock(&native_); }
// A priority-inheriting mutex records its holder's thread identifier, which
// the child's thread does not share, so it is made anew rather than unlocked.
void pulse_mutex::renew_in_child() { init(); }
bool pulse_mutex::inherits_priority() const { return inherits_; }

// The steady clock is CLOCK_MONOTONIC.
pulse_condition::pulse_condition() {
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  pthread_cond_init(&native_, &attributes);
  pthread_condattr_destroy(&attributes);
}
pulse_condition::~pulse_condition() { pthread_cond_destroy(&native_); }
void pulse_condition::wait_until(pulse_lock& lock, pulse_clock::time_point deadline) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
  timespec until{};
  until.tv_sec = static_cast<time_t>(ns / 1000000000);
  until.tv_nsec = static_cast<long>(ns % 1000000000);
  pthread_cond_timedwait(&native_, &lock.mutex()->native_, &until);
}
void pulse_condition::notify_one() { pthread_cond_signal(&native_); }
#endif

std::thread (*start_thread)(thread_routine, void*) = start_system_thread;
pulse_timing timing{system_now, system_wait_until, system_notify, system_wake_at};

#ifdef _WIN32

library_handle load_library(const char* path) { return LoadLibraryA(path); }

entry_point find_entry(library_handle library, const char* name) {
  return reinterpret_cast<entry_point>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void release_library(library_handle library) { FreeLibrary(static_cast<HMODULE>(library)); }

std::string failure_reason() {
  const DWORD code = GetLastError();
  char* text = nullptr;
  FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string reason = text ? text : "";
  LocalFree(text);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' ')) reason.pop_back();
  return "error " + std::to_string(code) + (reason.empty() ? "" : ": " + reason);
}

void raise_timer_resolution() { timeBeginPeriod(1); }
void restore_timer_resolution() { timeEndPeriod(1); }
void use_precise_wakeups() {}

// Any user may raise a thread within its process's priority class.
bool use_realtime_priority() { return SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL) != 0; }

std::string thread_scheduling() {
  return GetThreadPriority(GetCurrentThread()) == THREAD_PRIORITY_TIME_CRITICAL ? "time-critical" : std::string();
}

#else

// RTLD_LOCAL: the driver's names never interpose anything else in the host.
library_handle load_library(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }

entry_point find_entry(library_handle library, const char* name) {
  return reinterpret_cast<entry_point>(dlsym(library, name));
}

void release_library(library_handle library) { dlclose(library); }

std::string failure_reason() {
  const char* reason = dlerror();
  return reason ? reason : "no reason given";
}

// POSIX sleeps are already fine-grained.
void raise_timer_resolution() {}
void restore_timer_resolution() {}

void use_precise_wakeups() {
#ifdef __linux__
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);  // 1 ns, the least it takes
#endif
}

// Above every ordinary thread, below the kernel's interrupt threads (50).
constexpr int realtime_priority = 20;

bool use_realtime_priority() {
  sched_param parameters{};
  parameters.sched_priority = realtime_priority;
  if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters) == 0) return true;
#ifdef __linux__
  // Without CAP_SYS_NICE the rtprio limit caps the priority a thread may take.
  rlimit limit{};
  if (getrlimit(RLIMIT_RTPRIO, &limit) != 0 || limit.rlim_cur == 0 || limit.rlim_cur >= realtime_priority)
    return false;
  parameters.sched_priority = static_cast<int>(limit.rlim_cur);
  return pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters) == 0;
#else
  return false;
#endif
}

std::string thread_scheduling() {
  int policy = 0;
  sched_param parameters{};
  if (pthread_getschedparam(pthread_self(), &policy, &parameters) != 0 || (policy != SCHED_FIFO && policy != SCHED_RR))
    return {};
  // No std::to_string: its GNU unique symbol would keep a library with this
  // code (the pulse writer's, in the unload test) loaded for good.
  char text[48];
  std::snprintf(text, sizeof text, "%s at priority %d", policy == SCHED_FIFO ? "SCHED_FIFO" : "SCHED_RR",
                parameters.sched_priority);
  return text;
}

#endif

bool switched_off(const char* name) {
  const char* setting = std::getenv(name);
  return setting && std::strcmp(setting, "0") == 0;
}

}  // namespace port_platform
