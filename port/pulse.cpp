#include "port/pulse.h"

#include <condition_variable>
#include <list>
#include <mutex>
#include <new>
#include <system_error>

namespace port {
namespace {

using pulse_clock = std::chrono::steady_clock;

// How long a worker that has ended its pulse stays for the next one. Trigger
// trains closer than this reuse one thread instead of paying a thread start
// per call; an idle worker holds no library reference.
constexpr auto idle_wait = std::chrono::seconds(2);

struct pulse_request {
  std::uint16_t address;
  std::uint8_t value;
  std::int32_t duration_ms;
  port_binding binding;  // the reference and the Out32 this pulse writes through
};

// One worker thread and the pulse it serves. Every field but `thread` is
// guarded by the state's lock; the node never moves while its thread runs.
struct pulse_worker {
  std::thread thread;
  std::condition_variable wake;
  std::list<pulse_worker>::iterator self;
  bool has_pulse = false;
  pulse_request pulse{};
  bool value_written = false;
  pulse_clock::time_point value_due;  // a delayed value's write time
  pulse_clock::time_point reset_due;
  bool end_now = false;  // the module is going: end the pulse at once
  bool leave = false;    // the module is going: return instead of waiting idle
};

// What the host thread and the workers share. One lock makes each port write
// and its update of last_written a single step, and a worker's comparison
// with its reset another.
struct pulse_state {
  std::mutex lock;
  std::uint8_t last_written = 0;  // last value written by any pulse, to any port
  int pending = 0;                // pulses not yet over
  std::list<pulse_worker> workers;  // every worker not yet joined
  std::vector<pulse_worker*> idle;  // waiting for a pulse, the latest last
  std::vector<std::list<pulse_worker>::iterator> returned;  // to be joined

  // Should the host unload the module without running its exit handler,
  // pulses still end before their code goes away.
  ~pulse_state() { end_pulses(); }
};

pulse_state state;

void write_locked(const port_binding& binding, std::uint16_t address, std::uint8_t value) {
  binding.Out32(address, value);
  state.last_written = value;
}

// Waits until `deadline` has passed; false when the module ended the pulse
// first. Some platforms wake a little early: wait again until it has passed,
// so a pulse is never shorter than asked.
bool wait_until(std::unique_lock<std::mutex>& guard, pulse_worker& worker, pulse_clock::time_point deadline) {
  while (!worker.end_now && pulse_clock::now() < deadline) worker.wake.wait_until(guard, deadline);
  return !worker.end_now;
}

void serve_pulse(std::unique_lock<std::mutex>& guard, pulse_worker& worker) {
  const pulse_request& pulse = worker.pulse;
  if (!worker.value_written) {
    // A pulse ended during its delay writes nothing, not even a reset.
    if (!wait_until(guard, worker, worker.value_due)) return;
    write_locked(pulse.binding, pulse.address, pulse.value);
    worker.value_written = true;
    worker.reset_due = pulse_clock::now() + std::chrono::milliseconds(pulse.duration_ms);
  }
  wait_until(guard, worker, worker.reset_due);
  if (state.last_written == pulse.value) write_locked(pulse.binding, pulse.address, 0);
}

void run_worker(void* argument) {
  pulse_worker& worker = *static_cast<pulse_worker*>(argument);
  port_platform::use_precise_wakeups();
  std::unique_lock<std::mutex> guard(state.lock);  // held by the caller until the pulse is set up
  while (worker.has_pulse) {
    serve_pulse(guard, worker);
    guard.unlock();
    port_platform::release_library(worker.pulse.binding.library);
    guard.lock();
    worker.has_pulse = false;
    worker.end_now = false;
    if (--state.pending == 0) port_platform::restore_timer_resolution();
    if (worker.leave) break;
    state.idle.push_back(&worker);
    if (!worker.wake.wait_for(guard, idle_wait, [&] { return worker.has_pulse || worker.leave; })) {
      // Nobody handed it a pulse: leave the idle set for good.
      for (auto slot = state.idle.begin(); slot != state.idle.end(); ++slot)
        if (*slot == &worker) {
          state.idle.erase(slot);
          break;
        }
    }
  }
  if (!worker.leave) state.returned.push_back(worker.self);
}

void join_returned_workers_locked() {
  for (auto worker : state.returned) {
    worker->thread.join();  // it only has to return
    state.workers.erase(worker);
  }
  state.returned.clear();
}

}  // namespace

bool start_pulse(const port_binding& binding, std::uint16_t address, std::uint8_t value,
                 std::int32_t duration_ms, std::int32_t delay_ms) {
  std::unique_lock<std::mutex> guard(state.lock);
  join_returned_workers_locked();
  pulse_worker* worker = nullptr;
  bool new_thread = false;
  if (!state.idle.empty()) {
    worker = state.idle.back();
    state.idle.pop_back();
  } else {
    // The thread starts before the value is written, so a thread that cannot
    // be started leaves nothing on the port.
    try {
      worker = &state.workers.emplace_back();
      worker->self = std::prev(state.workers.end());
      worker->has_pulse = true;  // so that the new thread serves before it waits
      worker->thread = port_platform::start_thread(run_worker, worker);
      new_thread = true;
    } catch (const std::system_error&) {
      state.workers.pop_back();
      worker = nullptr;
    } catch (const std::bad_alloc&) {
      if (worker) state.workers.pop_back();
      worker = nullptr;
    }
    if (!worker) {
      guard.unlock();
      port_platform::release_library(binding.library);
      return false;
    }
  }
  worker->has_pulse = true;
  worker->pulse = {address, value, duration_ms, binding};
  const auto now = pulse_clock::now();
  worker->value_written = delay_ms == 0;
  worker->value_due = now + std::chrono::milliseconds(delay_ms);
  if (state.pending++ == 0) port_platform::raise_timer_resolution();
  if (worker->value_written) write_locked(binding, address, value);
  worker->reset_due = (worker->value_written ? pulse_clock::now() : worker->value_due) +
                      std::chrono::milliseconds(duration_ms);
  guard.unlock();
  // Woken outside the lock, so that the worker need not wait for it. From
  // here the worker alone owns the pulse.
  if (!new_thread) worker->wake.notify_one();
  return true;
}

std::vector<ended_pulse> end_pulses() {
  std::vector<ended_pulse> ended;
  std::list<pulse_worker> leaving;
  {
    std::lock_guard<std::mutex> guard(state.lock);
    const auto now = pulse_clock::now();
    for (pulse_worker& worker : state.workers) {
      worker.leave = true;
      if (worker.has_pulse && worker.reset_due - now > unload_wait_limit) {
        worker.end_now = true;
        ended.push_back({worker.pulse.address, worker.pulse.value, worker.value_written,
                         std::chrono::duration_cast<std::chrono::milliseconds>(worker.reset_due - now)});
      }
      worker.wake.notify_one();
    }
    state.idle.clear();
    state.returned.clear();
    // The nodes keep their addresses, which their threads still use.
    leaving.splice(leaving.end(), state.workers);
  }
  for (pulse_worker& worker : leaving) worker.thread.join();
  return ended;
}

}  // namespace port
