#include "port/pulse.h"

#include <chrono>
#include <list>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace port {
namespace {

using pulse_clock = std::chrono::steady_clock;

struct worker_slot {
  std::thread thread;
  bool finished = false;
};

struct pulse_request {
  std::uint16_t address;
  std::uint8_t value;
  std::int32_t duration_ms;
  std::int32_t delay_ms;
  port_binding binding;             // the reference and the Out32 this pulse writes through
  pulse_clock::time_point requested_at;   // the delay counts from here
  std::list<worker_slot>::iterator slot;
};

// Everything the host thread and the workers share. One lock makes each port
// write and its update of last_written a single step, and the worker's
// comparison with its reset another.
struct pulse_state {
  std::mutex lock;
  std::uint8_t last_written = 0;       // last value written by any pulse, to any port
  std::list<worker_slot> workers;      // started and not yet joined
  int pending = 0;                     // workers whose pulse is not over

  // Should the host end without the unload handler, pulses still complete
  // before the containers they use go away.
  ~pulse_state() { wait_for_pending_pulses(); }
};

pulse_state state;

void write_locked(const port_binding& binding, std::uint16_t address, std::uint8_t value) {
  binding.Out32(address, value);
  state.last_written = value;
}

void write_value(const pulse_request& request) {
  std::lock_guard<std::mutex> guard(state.lock);
  write_locked(request.binding, request.address, request.value);
}

// The reset that ends a pulse: only when no other value was written since.
void reset_unless_overwritten(const pulse_request& request) {
  std::lock_guard<std::mutex> guard(state.lock);
  if (state.last_written == request.value) write_locked(request.binding, request.address, 0);
}

void finish(pulse_request* request) {
  port_platform::release_library(request->binding.library);
  std::lock_guard<std::mutex> guard(state.lock);
  request->slot->finished = true;
  if (--state.pending == 0) port_platform::restore_timer_resolution();
  delete request;
}

// Sleeps until the steady clock has reached `deadline`. Some platforms' sleeps
// wake up to a tick early, so it sleeps again rather than trust one sleep.
void sleep_until_reached(pulse_clock::time_point deadline) {
  for (auto now = pulse_clock::now(); now < deadline; now = pulse_clock::now())
    std::this_thread::sleep_for(deadline - now);
}

// The pulse is never shorter than asked: the sleeps run to deadlines counted
// from the moment the value is on the port.
void pulse_worker(pulse_request* request, pulse_clock::time_point written_at) {
  if (request->delay_ms != 0) {
    sleep_until_reached(request->requested_at + std::chrono::milliseconds(request->delay_ms));
    write_value(*request);
    written_at = pulse_clock::now();
  }
  sleep_until_reached(written_at + std::chrono::milliseconds(request->duration_ms));
  reset_unless_overwritten(*request);
  finish(request);
}

// Takes the workers that are done (all of them when `everyone`) out of the
// list under the lock, and joins them outside it.
void join_workers(bool everyone) {
  std::list<worker_slot> done;
  {
    std::lock_guard<std::mutex> guard(state.lock);
    for (auto slot = state.workers.begin(); slot != state.workers.end();) {
      auto next = std::next(slot);
      if (everyone || slot->finished) done.splice(done.end(), state.workers, slot);
      slot = next;
    }
  }
  // A slot whose thread failed to start has nothing to join.
  for (worker_slot& worker : done)
    if (worker.thread.joinable()) worker.thread.join();
}

}  // namespace

bool start_pulse(const port_binding& binding, std::uint16_t address, std::uint8_t value,
                 std::int32_t duration_ms, std::int32_t delay_ms) {
  join_workers(false);
  pulse_request* request = new (std::nothrow)
      pulse_request{address, value, duration_ms, delay_ms, binding, pulse_clock::now(), {}};
  if (!request) {
    port_platform::release_library(binding.library);
    return false;
  }
  std::list<worker_slot>::iterator slot;
  {
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.pending++ == 0) port_platform::raise_timer_resolution();
    slot = request->slot = state.workers.emplace(state.workers.end());
    if (delay_ms == 0) write_locked(binding, address, value);
  }
  // Once started, the worker may free the request at any moment; the slot
  // stays until this thread joins it, and only this thread touches
  // slot->thread, so assigning it needs no lock.
  try {
    slot->thread = std::thread(pulse_worker, request, pulse_clock::now());
  } catch (const std::system_error&) {
    // No worker: end the pulse here rather than leave the value on the port.
    if (delay_ms == 0) reset_unless_overwritten(*request);
    finish(request);
    join_workers(false);
    return false;
  }
  return true;
}

void wait_for_pending_pulses() {
  while (true) {
    {
      std::lock_guard<std::mutex> guard(state.lock);
      if (state.workers.empty()) return;
    }
    join_workers(true);
  }
}

}  // namespace port
