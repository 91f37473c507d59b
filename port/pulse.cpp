#include "port/pulse.h"

#include <cstdio>
#include <exception>
#include <list>
#include <optional>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <pthread.h>
#endif

#include "port/worker_pool.h"

namespace port {
namespace {

using port_platform::pulse_clock;
using port_platform::pulse_lock;
using port_platform::timing;

#ifndef _WIN32
void report_to_stderr(const ended_pulse& pulse) noexcept {
  char text[256];
  describe_ended_pulse(pulse, text, sizeof text);
  std::fprintf(stderr, "lptStrobe: %s\n", text);
}
#endif

// What the host thread and the workers share. One lock makes each port write
// and its update of the last-written rule a single step, and a worker's
// comparison with its reset another. So the lock is held across the driver's
// calls (PortioWrite or Out32 and IsInpOutDriverOpen, PortioReason), each of
// which the driver bounds: a write that cannot complete within the driver's
// bound (at most 100 ms; the Linux driver library's serial write waits at
// most that, its port and trace writes never wait) returns write_lost, and
// an Out32 without PortioWrite is a port instruction, which does not wait. No
// call or worker waits on the lock longer than one such bound per write. It
// inherits priority, so a preempted host thread holding it never keeps a
// real-time worker waiting.
struct pulse_state {
  port_platform::pulse_mutex lock;
  // Open: pulses are handed to workers. Closing: end_pulses is ending them,
  // and refuses new ones. Closed: the process is ending (its exit handler
  // has run): new pulses are refused, since no worker would be left to end
  // them, and nothing is written after the handler.
  writer_state phase = writer_state::open;
  port_platform::waker all_ended;  // end_pulses waits on it for the pulses it lets end
  // Whether a worker of this session has tried for real-time priority: the
  // session's first pulse waits for that try, so that its call can tell
  // (lptStrobe:notRealtime).
  bool priority_tried = false;
  port_platform::waker priority_told;
  last_written rule;
  timing_record record;
  // LPTSTROBE_RECORD=0 at a session's first pulse records none until the
  // module is cleared: the benchmark's reference for what recording costs.
  bool switches_read = false;
  int pending = 0;  // pulses not yet over
  worker_pool pool;

  pulse_state();
  // Should the host unload the module without running its exit handler,
  // pulses still end before their code goes away; this thread calls nothing
  // in the driver library itself.
  ~pulse_state();
};

pulse_state state;

// Writes for `pulse`; true when the write was lost. A lost write asks the
// driver why, for the warning.
bool write_locked(const pulse_job& pulse, std::uint8_t value) {
  const port_driver::write_result result = write_port(pulse.binding, pulse.address, value);
  const bool lost = result == port_driver::write_lost || result == port_driver::write_closed;
  state.rule.wrote({pulse.number, pulse.address, value, timing.now(), pulse.value});
  return lost;
}

void ask_reason_if_first_lost(const pulse_job& pulse) {
  if (state.record.wants_lost_reason())
    driver_reason(pulse.binding, state.record.lost_reason(), timing_record::lost_reason_capacity);
}

// Ends the worker's pulse before its time, as end_pulses asks: its reset is
// written if the rule calls for it; a pulse still in its delay writes nothing.
void end_early(pulse_worker& worker) {
  if (worker.pulse.value_written && state.rule.calls_for_reset(worker.pulse.value)) write_locked(worker.pulse, 0);
  state.record.ended_early(worker.pulse.number);
}

void serve_pulse(pulse_lock& guard, pulse_worker& worker) {
  pulse_job& pulse = worker.pulse;
  state.record.served(pulse.number, worker.got_realtime);
  const auto ended = [](const pulse_worker& w) { return w.end_now; };
  if (!pulse.value_written) {
    if (wait_until(guard, worker, pulse.value_due, ended)) return end_early(worker);
    const bool lost = write_locked(pulse, pulse.value);
    pulse.value_written = true;
    pulse.reset_due = state.rule.last().time + std::chrono::milliseconds(pulse.duration_ms);
    state.record.value_written(pulse.number, state.rule.last().time, lost, pulse.reset_due);
    if (lost) ask_reason_if_first_lost(pulse);
  }
  if (wait_until(guard, worker, pulse.reset_due, ended)) return end_early(worker);
  if (!state.rule.calls_for_reset(pulse.value)) {
    const port_write& last = state.rule.last();
    state.record.reset_suppressed(pulse.number, timing.now(), last.pulse, last.address, last.value, last.time,
                                  state.rule.reset_by_same_value(pulse.value));
    return;
  }
  const bool lost = write_locked(pulse, 0);
  state.record.reset_written(pulse.number, state.rule.last().time, lost);
  if (lost) ask_reason_if_first_lost(pulse);
}

void run_worker(void* argument) {
  pulse_worker& worker = *static_cast<pulse_worker*>(argument);
  port_platform::use_precise_wakeups();
  const bool got_realtime = worker.realtime && port_platform::use_realtime_priority();
  pulse_lock guard(state.lock);  // held by the caller until the pulse is set up
  worker.got_realtime = got_realtime;
  state.record.worker_priority(worker.realtime, got_realtime);
  if (worker.realtime && !state.priority_tried) {
    state.priority_tried = true;
    timing.notify(state.priority_told);
  }
  do {
    serve_pulse(guard, worker);
    worker.has_pulse = false;  // its library reference waits in worker.pulse for the host's thread
    if (--state.pending == 0) port_platform::restore_timer_resolution();
    if (state.phase == writer_state::closing) timing.notify(state.all_ended);
  } while (state.pool.wait_for_pulse(guard, worker));
}

// How a pulse ended at `now` is named.
ended_pulse ended_of(const pulse_worker& worker, pulse_time now) {
  return {worker.pulse.address, worker.pulse.value, worker.pulse.value_written,
          std::chrono::duration_cast<std::chrono::milliseconds>(worker.pulse.reset_due - now)};
}

#ifndef _WIN32
// Fork: the parent holds the lock across it, so that the child inherits the
// writer between two steps. In the child the lock is made anew, the
// inherited workers are dropped untouched (worker_pool::drop_in_child), and
// the child's first pulse starts a worker with timers of its own.
void lock_for_fork() { state.lock.lock(); }
void unlock_after_fork() { state.lock.unlock(); }
void drop_workers_in_child() {
  state.lock.renew_in_child();
  state.pool.drop_in_child();
  state.pending = 0;
  state.phase = writer_state::open;
}

pulse_state::pulse_state() { pthread_atfork(lock_for_fork, unlock_after_fork, drop_workers_in_child); }
#else
pulse_state::pulse_state() = default;
#endif

#ifdef _WIN32
// Windows runs this under its loader's lock, which every thread needs to
// end: nothing here waits for a worker or releases a library. A worker holds
// a reference on this module until it has returned
// (port_platform::start_thread), so the module goes only once every worker
// has left, or at process exit, after the system has ended them. A pulse
// still pending then keeps its value: the driver library, loaded after this
// module, has already been torn down, and nothing here calls into it.
pulse_state::~pulse_state() {
  for (pulse_worker& worker : pool.workers()) {
    if (worker.has_pulse) {
      std::fprintf(stderr,
                   "lptStrobe: the pulse of %u on port %u was not reset: the process ended without running "
                   "lptStrobe's exit handler.\n",
                   static_cast<unsigned>(worker.pulse.value), static_cast<unsigned>(worker.pulse.address));
    }
    worker.thread.detach();
  }
}
#else
// Unloading (dlclose) holds the loader's lock, which workers never need:
// they end their pulses, and are joined, as at exit. The workers write, each
// through the library it holds a reference on; this thread does not.
pulse_state::~pulse_state() { end_pulses(report_to_stderr, after_end::stay_closed); }
#endif

// Host thread only. Under the lock a release is mostly a count decrement:
// the library is unloaded only when no pending pulse and no new binding
// holds it.
void release_library_of(pulse_worker& worker) {
  if (worker.pulse.binding.library) port_platform::release_library(std::exchange(worker.pulse.binding.library, nullptr));
}

void release_ended_locked() {
  for (pulse_worker& worker : state.pool.workers())
    if (!worker.has_pulse) release_library_of(worker);
}

}  // namespace

start_outcome start_pulse(const port_binding& binding, std::uint16_t address, std::uint8_t value,
                          std::int32_t duration_ms, std::int32_t delay_ms, port_driver::write_result& value_written,
                          started_pulse& started) {
  pulse_lock guard(state.lock);
  if (state.phase != writer_state::open) {
    guard.unlock();
    port_platform::release_library(binding.library);
    return start_outcome::closed;
  }
  release_ended_locked();
  state.pool.join_returned();
  if (!state.switches_read) {
    state.record.set_recording(!port_platform::switched_off("LPTSTROBE_RECORD"));
    state.switches_read = true;
  }
  const auto now = timing.now();
  std::uint64_t number = 0;
  pulse_worker* worker = nullptr;
  bool new_thread = false;
  try {
    number = state.record.pulse_started(address, value, delay_ms != 0, now + std::chrono::milliseconds(delay_ms));
    // A new thread starts before the value is written, so a thread that
    // cannot be started leaves nothing on the port.
    worker = &state.pool.hand_over(run_worker, new_thread);
  } catch (const std::exception&) {  // std::system_error: no thread; std::bad_alloc: no memory
    guard.unlock();
    port_platform::release_library(binding.library);
    return start_outcome::no_worker;
  }
  const bool at_once = delay_ms == 0;
  const auto value_due = now + std::chrono::milliseconds(delay_ms);
  worker->has_pulse = true;
  worker->pulse = {number, address, value, duration_ms, binding, at_once, value_due,
                   value_due + std::chrono::milliseconds(duration_ms)};
  if (state.pending++ == 0) port_platform::raise_timer_resolution();
  value_written = port_driver::write_done;
  pulse_job& pulse = worker->pulse;
  if (at_once) {
    const bool lost = write_locked(pulse, value);
    value_written = lost ? port_driver::write_lost : port_driver::write_done;
    pulse.reset_due = state.rule.last().time + std::chrono::milliseconds(duration_ms);
    state.record.value_written(number, state.rule.last().time, lost, pulse.reset_due);
  }
  started = {number, at_once ? state.rule.last().time : value_due};
  // An idle worker sleeps on until its first write is due: woken now, a
  // real-time worker would take this thread's processor at once. From the
  // unlock the worker alone owns the pulse.
  if (!new_thread) timing.wake_at(worker->wake, at_once ? pulse.reset_due : value_due);
  if (new_thread && worker->realtime && !state.priority_tried) {
    // The pulse is set up: the worker may take the lock meanwhile.
    const auto deadline = timing.now() + std::chrono::seconds(1);
    while (!state.priority_tried && timing.now() < deadline) timing.wait_until(state.priority_told, guard, deadline);
  }
  return start_outcome::started;
}

bool same_value_pending(std::uint16_t address, std::uint8_t value, std::int32_t duration_ms, std::int32_t delay_ms,
                        char* text, std::size_t size) {
  std::vector<pulse_span> pending;
  pulse_lock guard(state.lock);
  const auto now = timing.now();
  const auto value_time = now + std::chrono::milliseconds(delay_ms);
  const pulse_span added{0, address, value, value_time, value_time + std::chrono::milliseconds(duration_ms)};
  for (const pulse_worker& worker : state.pool.workers()) {
    const pulse_job& pulse = worker.pulse;
    if (worker.has_pulse && !worker.end_now)
      pending.push_back({pulse.number, pulse.address, pulse.value,
                         pulse.value_written ? pulse.reset_due - std::chrono::milliseconds(pulse.duration_ms)
                                             : pulse.value_due,
                         pulse.reset_due});
  }
  const std::optional<pulse_span> found = same_value_pending(pending, added);
  if (found) describe_same_value(*found, added, now, text, size);
  return found.has_value();
}

std::vector<timing_warning> take_timing_warnings() {
  timing_notes notes;
  double threshold_ms;
  {
    std::lock_guard<port_platform::pulse_mutex> guard(state.lock);
    notes = state.record.take_notes();
    threshold_ms = state.record.threshold().count() / 1e6;
  }
  return timing_warnings(notes, threshold_ms);
}

timing_summary timing_report() {
  std::lock_guard<port_platform::pulse_mutex> guard(state.lock);
  return state.record.summary();
}

void clear_timing_record() {
  std::lock_guard<port_platform::pulse_mutex> guard(state.lock);
  state.record.clear(timing.now());
}

void set_late_threshold(std::chrono::nanoseconds threshold) {
  std::lock_guard<port_platform::pulse_mutex> guard(state.lock);
  state.record.set_threshold(threshold);
}

void release_ended_pulses() noexcept {
  std::lock_guard<port_platform::pulse_mutex> guard(state.lock);
  release_ended_locked();
}

void describe_ended_pulse(const ended_pulse& pulse, char* text, std::size_t size) noexcept {
  std::snprintf(text, size,
                "The pulse of %u on port %u was ended early%s: lptStrobe was cleared with its reset due in %.1f s, "
                "and clearing waits at most %d s.",
                static_cast<unsigned>(pulse.value), static_cast<unsigned>(pulse.address),
                pulse.value_written ? "" : " during its delay, before its value was written",
                pulse.due_in.count() / 1000.0, static_cast<int>(unload_wait_limit.count()));
}

void end_pulses(void (*report)(const ended_pulse& pulse) noexcept, after_end then) noexcept {
  pulse_lock guard(state.lock);
  if (state.phase == writer_state::closing) return;  // another thread is ending them
  state.phase = writer_state::closing;
  std::list<pulse_worker> leaving = state.pool.take_all();
  for (pulse_worker& worker : leaving) timing.notify(worker.wake);  // an idle one returns now
  // Pulses ended early are ended in the order time would have ended them,
  // one after the other, each by its own worker.
  leaving.sort([](const pulse_worker& a, const pulse_worker& b) { return a.pulse.reset_due < b.pulse.reset_due; });
  const auto now = timing.now();
  // Every wait is bounded: a worker's writes are, and so are pulses due within the limit.
  const auto deadline = now + unload_wait_limit + std::chrono::seconds(1);
  const auto over = [](const pulse_worker& w) { return !w.has_pulse; };
  for (pulse_worker& worker : leaving) {
    if (!worker.has_pulse || worker.pulse.reset_due - now <= unload_wait_limit) continue;
    worker.end_now = true;
    timing.notify(worker.wake);
    while (!over(worker) && timing.now() < deadline) timing.wait_until(state.all_ended, guard, deadline);
  }
  while (state.pending > 0 && timing.now() < deadline) timing.wait_until(state.all_ended, guard, deadline);
  guard.unlock();
  for (pulse_worker& worker : leaving) worker.thread.join();
  {
    std::lock_guard<port_platform::pulse_mutex> relock(state.lock);
    if (then == after_end::reopen) {
      state.record.start_session();
      state.switches_read = false;
      state.priority_tried = false;
    }
    state.phase = then == after_end::reopen ? writer_state::open : writer_state::closed;
  }
  for (pulse_worker& worker : leaving) {
    release_library_of(worker);
    if (worker.end_now && report) report(ended_of(worker, now));
  }
}

}  // namespace port
