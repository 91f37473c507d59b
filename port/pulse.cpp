#include "port/pulse.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

namespace port {
namespace {

using pulse_clock = std::chrono::steady_clock;

struct pulse_request {
  std::uint16_t address;
  std::uint8_t value;
  std::int32_t duration_ms;
  std::int32_t delay_ms;
  port_binding binding;  // the reference and the Out32 this pulse writes through
  bool written;          // the value is out; the next step is the reset
};

// Everything the host thread and the worker share. One lock makes each port
// write and its update of last_written a single step, and the comparison
// with a reset another.
struct pulse_state {
  std::mutex lock;
  std::condition_variable wake;
  std::uint8_t last_written = 0;  // last value written by any pulse, to any port
  // The next step of every pending pulse, earliest first: its delayed write
  // or its reset.
  std::multimap<pulse_clock::time_point, pulse_request*> due;
  // One thread serves every pulse: starting a thread per pulse would cost the
  // host call far more than the rest of it.
  std::thread worker;
  bool stopping = false;
  // The reference of the last pulse that ended, held so that the next call
  // finds the driver still loaded instead of loading it from disk again.
  port_platform::library_handle kept_library = nullptr;

  // Should the host end without the unload handler, pulses still complete
  // before what they use goes away.
  ~pulse_state() { wait_for_pending_pulses(); }
};

pulse_state state;

void write_locked(const port_binding& binding, std::uint16_t address, std::uint8_t value) {
  binding.Out32(address, value);
  state.last_written = value;
}

// Puts the value on the port; the reset is due `duration_ms` from then, so the
// pulse is never shorter than asked.
void write_value_locked(pulse_request* request) {
  write_locked(request->binding, request->address, request->value);
  request->written = true;
  state.due.emplace(pulse_clock::now() + std::chrono::milliseconds(request->duration_ms), request);
}

// Ends a pulse: the reset, only when no other value was written since; then
// its reference replaces the kept one, which is returned for release.
port_platform::library_handle end_pulse_locked(pulse_request* request) {
  if (state.last_written == request->value) write_locked(request->binding, request->address, 0);
  if (state.due.empty()) port_platform::restore_timer_resolution();
  port_platform::library_handle released = std::exchange(state.kept_library, request->binding.library);
  delete request;
  return released;
}

// Takes each step when it is due. Waits run to deadlines on the steady clock
// and are checked again on waking: some platforms wake a tick early.
void pulse_worker() {
  std::unique_lock<std::mutex> guard(state.lock);
  while (!state.due.empty() || !state.stopping) {
    if (state.due.empty()) {
      state.wake.wait(guard);
      continue;
    }
    const auto next = state.due.begin();
    if (pulse_clock::now() < next->first) {
      state.wake.wait_until(guard, next->first);
      continue;
    }
    pulse_request* request = next->second;
    state.due.erase(next);
    if (!request->written) {
      write_value_locked(request);
      continue;
    }
    if (port_platform::library_handle released = end_pulse_locked(request)) {
      // Unloading a library can take a while: not under the lock.
      guard.unlock();
      port_platform::release_library(released);
      guard.lock();
    }
  }
  if (port_platform::library_handle kept = std::exchange(state.kept_library, nullptr)) {
    guard.unlock();
    port_platform::release_library(kept);
  }
}

}  // namespace

bool start_pulse(const port_binding& binding, std::uint16_t address, std::uint8_t value,
                 std::int32_t duration_ms, std::int32_t delay_ms) {
  auto* request = new (std::nothrow) pulse_request{address, value, duration_ms, delay_ms, binding, false};
  std::unique_lock<std::mutex> guard(state.lock);
  if (request && !state.worker.joinable()) {
    try {
      state.worker = std::thread(pulse_worker);
    } catch (const std::system_error&) {
      delete std::exchange(request, nullptr);
    }
  }
  if (!request) {
    guard.unlock();
    port_platform::release_library(binding.library);
    return false;
  }
  if (state.due.empty()) port_platform::raise_timer_resolution();
  const auto earliest_before = state.due.empty() ? pulse_clock::time_point::max() : state.due.begin()->first;
  if (delay_ms == 0)
    write_value_locked(request);
  else
    state.due.emplace(pulse_clock::now() + std::chrono::milliseconds(delay_ms), request);
  // The worker need only wake when its next deadline moved earlier; woken
  // after the lock is given back, it does not block on it at once.
  const bool sooner = state.due.begin()->first < earliest_before;
  guard.unlock();
  if (sooner) state.wake.notify_one();
  return true;
}

void wait_for_pending_pulses() {
  std::thread worker;
  {
    std::lock_guard<std::mutex> guard(state.lock);
    if (!state.worker.joinable()) return;
    state.stopping = true;
    worker = std::move(state.worker);
    state.wake.notify_one();
  }
  worker.join();
  std::lock_guard<std::mutex> guard(state.lock);
  state.stopping = false;
}

}  // namespace port
