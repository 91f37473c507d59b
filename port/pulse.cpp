#include "port/pulse.h"

#include <cstdio>
#ifndef _WIN32
#include <pthread.h>
#endif
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <algorithm>
#include <list>
#include <utility>
#include <vector>

namespace port {
namespace {

using port_platform::pulse_clock;
using port_platform::pulse_lock;
using port_platform::timing;

// How long a worker that has ended its pulse stays for the next one. Trigger
// trains closer than this reuse one thread instead of paying a thread start
// per call; an idle worker holds no library reference once the host's thread
// has given it back.
constexpr auto idle_wait = std::chrono::seconds(2);

struct pulse_request {
  std::uint64_t number;  // in the timing record
  std::uint16_t address;
  std::uint8_t value;
  std::int32_t duration_ms;
  port_binding binding;  // the reference and the Out32 this pulse writes through; library null once given back
};

// One worker thread and the pulse it serves. Every field but `thread` and
// `realtime` is guarded by the state's lock; the node never moves while its
// thread runs.
struct pulse_worker {
  std::thread thread;
  bool realtime = false;  // wanted; set before the thread starts
  bool got_realtime = false;
  port_platform::waker wake;
  std::list<pulse_worker>::iterator self;
  bool has_pulse = false;
  pulse_request pulse{};
  bool value_written = false;
  pulse_clock::time_point value_due;  // a delayed value's write time
  pulse_clock::time_point reset_due;
  bool end_now = false;  // the writer is closing: end the pulse at once, with the reset the rule calls for
  bool leave = false;    // the writer is closing: return instead of waiting idle
};

void report_to_stderr(const ended_pulse& pulse) noexcept {
  char text[256];
  describe_ended_pulse(pulse, text, sizeof text);
  std::fprintf(stderr, "lptStrobe: %s\n", text);
}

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
  int pending = 0;                    // pulses not yet over
  std::list<pulse_worker> workers;    // every worker not yet joined
  // Waiting for a pulse, the latest last, and returned, to be joined. Both
  // have room for every worker, so that a worker never allocates.
  std::vector<pulse_worker*> idle;
  std::vector<std::list<pulse_worker>::iterator> returned;

  pulse_state();
  // Should the host unload the module without running its exit handler,
  // pulses still end before their code goes away; this thread calls nothing
  // in the driver library itself (end_pulses_at_unload).
  ~pulse_state();
};

pulse_state state;

// Writes for `pulse`; true when the write was lost. A lost write asks the
// driver why, for the warning.
bool write_locked(const pulse_request& pulse, std::uint8_t value) {
  const port_driver::write_result result = write_port(pulse.binding, pulse.address, value);
  const bool lost = result == port_driver::write_lost || result == port_driver::write_closed;
  state.rule.wrote({pulse.number, pulse.address, value, timing.now()});
  return lost;
}

void ask_reason_if_first_lost(const pulse_request& pulse) {
  if (state.record.wants_lost_reason())
    driver_reason(pulse.binding, state.record.lost_reason(), timing_record::lost_reason_capacity);
}

// Waits until `deadline` has passed; true when `told` held first. Some
// platforms wake a little early: wait again until it has passed, so a pulse
// is never shorter than asked.
template <typename Told>
bool wait_until(pulse_lock& guard, pulse_worker& worker, pulse_clock::time_point deadline,
                Told told) {
  while (!told(worker) && timing.now() < deadline) timing.wait_until(worker.wake, guard, deadline);
  return told(worker);
}

// Ends the worker's pulse before its time, as end_pulses asks: its reset is
// written if the rule calls for it; a pulse still in its delay writes nothing.
void end_early(pulse_worker& worker) {
  if (worker.value_written && state.rule.calls_for_reset(worker.pulse.value)) write_locked(worker.pulse, 0);
  state.record.ended_early(worker.pulse.number);
}

void serve_pulse(pulse_lock& guard, pulse_worker& worker) {
  const pulse_request& pulse = worker.pulse;
  state.record.served(pulse.number, worker.got_realtime);
  const auto ended = [](const pulse_worker& w) { return w.end_now; };
  if (!worker.value_written) {
    if (wait_until(guard, worker, worker.value_due, ended)) return end_early(worker);
    const bool lost = write_locked(pulse, pulse.value);
    worker.value_written = true;
    worker.reset_due = state.rule.last().time + std::chrono::milliseconds(pulse.duration_ms);
    state.record.value_written(pulse.number, state.rule.last().time, lost, worker.reset_due);
    if (lost) ask_reason_if_first_lost(pulse);
  }
  if (wait_until(guard, worker, worker.reset_due, ended)) return end_early(worker);
  if (!state.rule.calls_for_reset(pulse.value)) {
    const port_write& last = state.rule.last();
    state.record.reset_suppressed(pulse.number, timing.now(), last.pulse, last.address, last.value, last.time);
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
  while (worker.has_pulse) {
    serve_pulse(guard, worker);
    worker.has_pulse = false;  // its library reference waits in worker.pulse for the host's thread
    if (--state.pending == 0) port_platform::restore_timer_resolution();
    if (state.phase == writer_state::closing) timing.notify(state.all_ended);
    if (worker.leave) break;
    // While the writer closes, end_pulses holds every node and tells each to leave.
    if (state.phase == writer_state::open) state.idle.push_back(&worker);
    const auto told = [](const pulse_worker& w) { return w.has_pulse || w.leave; };
    if (!wait_until(guard, worker, timing.now() + idle_wait, told)) {
      // Nobody handed it a pulse: leave the idle set for good.
      for (auto slot = state.idle.begin(); slot != state.idle.end(); ++slot)
        if (*slot == &worker) {
          state.idle.erase(slot);
          break;
        }
    }
  }
  if (!worker.leave && state.phase == writer_state::open) state.returned.push_back(worker.self);
}

// How a pulse ended at `now` is named.
ended_pulse ended_of(const pulse_worker& worker, pulse_time now) {
  return {worker.pulse.address, worker.pulse.value, worker.value_written,
          std::chrono::duration_cast<std::chrono::milliseconds>(worker.reset_due - now)};
}

// In the child of a fork: the inherited workers, their timers and the idle
// list belong to threads the child does not have. They are dropped without
// a join (there is nothing to join) and without setting a timer (a timerfd
// is shared with the parent, whose worker it would move); their nodes and
// library references are left to the process. The lock, which the parent's
// fork held (lock_for_fork), is made anew. The child's first pulse starts a
// worker with timers of its own.
alignas(std::list<pulse_worker>) unsigned char inherited_storage[sizeof(std::list<pulse_worker>)];
std::list<pulse_worker>* inherited_workers = nullptr;

void lock_for_fork() { state.lock.lock(); }
void unlock_after_fork() { state.lock.unlock(); }
void drop_workers_in_child() {
  state.lock.renew_in_child();
  for (pulse_worker& worker : state.workers) port_platform::drop_inherited_timer(worker.wake);
  // Never destroyed (a joinable thread's destructor would end the process);
  // made in place, as the child may have no memory to give.
  if (!inherited_workers) inherited_workers = new (inherited_storage) std::list<pulse_worker>;
  inherited_workers->splice(inherited_workers->end(), state.workers);
  state.idle.clear();
  state.returned.clear();
  state.pending = 0;
  state.phase = writer_state::open;
}

pulse_state::pulse_state() {
#ifndef _WIN32
  pthread_atfork(lock_for_fork, unlock_after_fork, drop_workers_in_child);
#endif
}

#ifdef _WIN32
// Windows runs this under its loader's lock, which every thread needs to
// end: nothing here waits for a worker or releases a library. A worker holds
// a reference on this module until it has returned
// (port_platform::start_thread), so the module goes only once every worker
// has left, or at process exit, after the system has ended them. A pulse
// still pending then keeps its value: the driver library, loaded after this
// module, has already been torn down, and nothing here calls into it.
pulse_state::~pulse_state() {
  for (pulse_worker& worker : workers) {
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
  for (pulse_worker& worker : state.workers)
    if (!worker.has_pulse) release_library_of(worker);
}

void join_returned_workers_locked() {
  for (auto worker : state.returned) {
    worker->thread.join();  // it only has to return
    state.workers.erase(worker);
  }
  state.returned.clear();
}

// Whether the environment variable `name` is 0, a benchmark's switch: read
// on the host's thread, which alone sets the environment.
bool switched_off(const char* name) {
  const char* setting = std::getenv(name);
  return setting && std::strcmp(setting, "0") == 0;
}

// LPTSTROBE_PRIORITY=0 keeps new workers at normal priority (the benchmark
// compares both).
bool realtime_wanted() { return !switched_off("LPTSTROBE_PRIORITY"); }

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
  join_returned_workers_locked();
  if (!state.switches_read) {
    state.record.set_recording(!switched_off("LPTSTROBE_RECORD"));
    state.switches_read = true;
  }
  const auto now = timing.now();
  std::uint64_t number = 0;
  pulse_worker* worker = nullptr;
  bool new_thread = false;
  try {
    number = state.record.pulse_started(address, value, delay_ms != 0, now + std::chrono::milliseconds(delay_ms));
    if (!state.idle.empty()) {
      worker = state.idle.back();
      state.idle.pop_back();
    } else {
      // The thread starts before the value is written, so a thread that
      // cannot be started leaves nothing on the port.
      worker = &state.workers.emplace_back();
      worker->self = std::prev(state.workers.end());
      state.idle.reserve(state.workers.size());
      state.returned.reserve(state.workers.size());
      worker->has_pulse = true;  // so that the new thread serves before it waits
      worker->realtime = realtime_wanted();
      worker->thread = port_platform::start_thread(run_worker, worker);
      new_thread = true;
    }
  } catch (const std::exception&) {  // std::system_error: no thread; std::bad_alloc: no memory
    if (worker) state.workers.pop_back();  // only a new worker can have been made when something threw
    guard.unlock();
    port_platform::release_library(binding.library);
    return start_outcome::no_worker;
  }
  worker->has_pulse = true;
  worker->pulse = {number, address, value, duration_ms, binding};
  worker->value_written = delay_ms == 0;
  worker->value_due = now + std::chrono::milliseconds(delay_ms);
  if (state.pending++ == 0) port_platform::raise_timer_resolution();
  value_written = port_driver::write_done;
  if (worker->value_written) {
    const bool lost = write_locked(worker->pulse, value);
    value_written = lost ? port_driver::write_lost : port_driver::write_done;
    worker->reset_due = state.rule.last().time + std::chrono::milliseconds(duration_ms);
    state.record.value_written(number, state.rule.last().time, lost, worker->reset_due);
  } else {
    worker->reset_due = worker->value_due + std::chrono::milliseconds(duration_ms);
  }
  started = {number, worker->value_written ? state.rule.last().time : worker->value_due};
  // An idle worker sleeps on until its first write is due: woken now, a
  // real-time worker would take this thread's processor at once. From the
  // unlock the worker alone owns the pulse.
  if (!new_thread) timing.wake_at(worker->wake, worker->value_written ? worker->reset_due : worker->value_due);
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
  for (const pulse_worker& worker : state.workers)
    if (worker.has_pulse && !worker.end_now)
      pending.push_back({worker.pulse.number, worker.pulse.address, worker.pulse.value,
                         worker.value_written ? worker.reset_due - std::chrono::milliseconds(worker.pulse.duration_ms)
                                              : worker.value_due,
                         worker.reset_due});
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
  std::list<pulse_worker> leaving;
  pulse_lock guard(state.lock);
  if (state.phase == writer_state::closing) return;  // another thread is ending them
  state.phase = writer_state::closing;
  // The nodes keep their addresses, which their threads still use.
  leaving.splice(leaving.end(), state.workers);
  state.idle.clear();
  state.returned.clear();
  // Pulses ended early are ended in the order time would have ended them,
  // one after the other, each by its own worker.
  leaving.sort([](const pulse_worker& a, const pulse_worker& b) { return a.reset_due < b.reset_due; });
  const auto now = timing.now();
  // Every wait is bounded: a worker's writes are, and so are pulses due within the limit.
  const auto deadline = now + unload_wait_limit + std::chrono::seconds(1);
  const auto over = [](const pulse_worker& w) { return !w.has_pulse; };
  for (pulse_worker& worker : leaving) {
    if (!worker.has_pulse || worker.reset_due - now <= unload_wait_limit) continue;
    worker.end_now = true;
    timing.notify(worker.wake);
    while (!over(worker) && timing.now() < deadline) timing.wait_until(state.all_ended, guard, deadline);
  }
  for (pulse_worker& worker : leaving) {
    worker.leave = true;
    timing.notify(worker.wake);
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

writer_state pulse_writer_state() noexcept {
  std::lock_guard<port_platform::pulse_mutex> guard(state.lock);
  return state.phase;
}

}  // namespace port
