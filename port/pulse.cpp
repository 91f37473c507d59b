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

struct pulse_request {
  std::uint16_t address;
  std::uint8_t value;
  std::int32_t duration_ms;
  std::int32_t delay_ms;
  port_binding binding;                // the reference and the Out32 this pulse writes through
  pulse_clock::time_point written_at;  // when the value went out
};

struct worker_slot {
  std::thread thread;
  bool finished = false;  // the worker has nothing left to do but return
};

// What the host thread and the workers share. One lock makes each port write
// and its update of last_written a single step, and a worker's comparison
// with its reset another.
struct pulse_state {
  std::mutex lock;
  std::uint8_t last_written = 0;  // last value written by any pulse, to any port
  int pending = 0;                // pulses whose worker has not finished
  std::list<worker_slot> workers;  // not yet joined; list nodes stay put for their workers

  // Should the host unload the module without running its exit handler,
  // pulses still complete before their code goes away.
  ~pulse_state() { wait_for_pending_pulses(); }
};

pulse_state state;

void write_locked(const port_binding& binding, std::uint16_t address, std::uint8_t value) {
  binding.Out32(address, value);
  state.last_written = value;
}

// Some platforms wake a little before the deadline: sleep again until it has
// passed, so a pulse is never shorter than asked.
void sleep_until(pulse_clock::time_point deadline) {
  while (pulse_clock::now() < deadline) std::this_thread::sleep_until(deadline);
}

void pulse_worker(pulse_request* request, worker_slot* slot) {
  std::unique_lock<std::mutex> guard(state.lock);  // held by the host until an immediate value is out
  const pulse_clock::time_point started = pulse_clock::now();
  guard.unlock();

  if (request->delay_ms != 0) {
    sleep_until(started + std::chrono::milliseconds(request->delay_ms));
    guard.lock();
    write_locked(request->binding, request->address, request->value);
    request->written_at = pulse_clock::now();
    guard.unlock();
  }
  sleep_until(request->written_at + std::chrono::milliseconds(request->duration_ms));

  guard.lock();
  if (state.last_written == request->value) write_locked(request->binding, request->address, 0);
  guard.unlock();

  port_platform::release_library(request->binding.library);
  delete request;

  guard.lock();
  slot->finished = true;
  if (--state.pending == 0) port_platform::restore_timer_resolution();
}

void join_finished_workers_locked() {
  for (auto slot = state.workers.begin(); slot != state.workers.end();) {
    if (!slot->finished) {
      ++slot;
      continue;
    }
    slot->thread.join();  // it only has to return
    slot = state.workers.erase(slot);
  }
}

}  // namespace

bool start_pulse(const port_binding& binding, std::uint16_t address, std::uint8_t value,
                 std::int32_t duration_ms, std::int32_t delay_ms) {
  auto* request = new (std::nothrow) pulse_request{address, value, duration_ms, delay_ms, binding, {}};
  std::unique_lock<std::mutex> guard(state.lock);
  join_finished_workers_locked();
  if (request) {
    // The worker starts before the value is written, so a worker that cannot
    // be started leaves nothing on the port.
    worker_slot& slot = state.workers.emplace_back();
    try {
      slot.thread = std::thread(pulse_worker, request, &slot);
    } catch (const std::system_error&) {
      state.workers.pop_back();
      delete request;
      request = nullptr;
    }
  }
  if (!request) {
    guard.unlock();
    port_platform::release_library(binding.library);
    return false;
  }
  if (state.pending++ == 0) port_platform::raise_timer_resolution();
  if (delay_ms == 0) {
    write_locked(binding, address, value);
    request->written_at = pulse_clock::now();
  }
  // From here the worker alone owns the request.
  return true;
}

void wait_for_pending_pulses() {
  std::list<worker_slot> workers;
  {
    std::lock_guard<std::mutex> guard(state.lock);
    workers.splice(workers.end(), state.workers);
  }
  for (worker_slot& worker : workers) worker.thread.join();
}

}  // namespace port
