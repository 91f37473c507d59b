#include "port/platform.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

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

void system_wait_until(waker& wake, std::unique_lock<std::mutex>& lock, pulse_clock::time_point deadline) {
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
waker::~waker() {
  if (timer < 0) return;
  close(timer);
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
#else
waker::waker() = default;
waker::~waker() = default;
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

bool realtime_wanted() {
  const char* setting = std::getenv("LPTSTROBE_PRIORITY");
  return !(setting && std::strcmp(setting, "0") == 0);
}

}  // namespace port_platform
