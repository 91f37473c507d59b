#include "port/pulse.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <list>
#include <utility>
#include <vector>

namespace port {
namespace {

using port_platform::pulse_clock;
using port_platform::timing;
using pulse_time = pulse_clock::time_point;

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
  bool end_now = false;  // the module is going: the pulse is over, end_pulses wrote what it called for
  bool leave = false;    // the module is going: return instead of waiting idle
};

void report_to_stderr(const ended_pulse& pulse) noexcept {
  char text[256];
  describe_ended_pulse(pulse, text, sizeof text);
  std::fprintf(stderr, "lptStrobe: %s\n", text);
}

// What the host thread and the workers share. One lock makes each port write
// and its update of last_written a single step, and a worker's comparison
// with its reset another. So the lock is held across the driver's calls
// (PortioWrite or Out32 and IsInpOutDriverOpen, PortioReason), each of which
// the driver bounds: a write that cannot complete within the driver's bound
// (at most 100 ms; the Linux driver library's serial write waits at most
// that, its port and trace writes never wait) returns write_lost, and an
// Out32 without PortioWrite is a port instruction, which does not wait. No
// call or worker waits on the lock longer than one such bound per write.
struct pulse_state {
  std::mutex lock;
  port_platform::waker all_ended;  // end_pulses waits on it for the pulses it lets end
  std::uint8_t last_written = 0;      // last value written by any pulse, to any port
  // The write that put it there: which pulse, where and when.
  std::uint64_t last_writer = 0;
  std::uint16_t last_address = 0;
  pulse_time last_time{};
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

  // Should the host unload the module without running its exit handler,
  // pulses still end before their code goes away. The host holds its
  // loader's lock here (end_pulses_under_loader_lock).
  ~pulse_state();
};

pulse_state state;

// Writes for `pulse`; true when the write was lost. A lost write asks the
// driver why, for the warning.
bool write_locked(const pulse_request& pulse, std::uint8_t value) {
  const port_driver::write_result result = write_port(pulse.binding, pulse.address, value);
  const bool lost = result == port_driver::write_lost || result == port_driver::write_closed;
  state.last_written = value;
  state.last_writer = pulse.number;
  state.last_address = pulse.address;
  state.last_time = timing.now();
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
bool wait_until(std::unique_lock<std::mutex>& guard, pulse_worker& worker, pulse_clock::time_point deadline,
                Told told) {
  while (!told(worker) && timing.now() < deadline) timing.wait_until(worker.wake, guard, deadline);
  return told(worker);
}

void serve_pulse(std::unique_lock<std::mutex>& guard, pulse_worker& worker) {
  const pulse_request& pulse = worker.pulse;
  state.record.served(pulse.number, worker.got_realtime);
  const auto ended = [](const pulse_worker& w) { return w.end_now; };
  if (!worker.value_written) {
    if (wait_until(guard, worker, worker.value_due, ended)) return;
    const bool lost = write_locked(pulse, pulse.value);
    worker.value_written = true;
    worker.reset_due = state.last_time + std::chrono::milliseconds(pulse.duration_ms);
    state.record.value_written(pulse.number, state.last_time, lost, worker.reset_due);
    if (lost) ask_reason_if_first_lost(pulse);
  }
  if (wait_until(guard, worker, worker.reset_due, ended)) return;
  if (state.last_written != pulse.value) {
    state.record.reset_suppressed(pulse.number, timing.now(), state.last_writer, state.last_address,
                                  state.last_written, state.last_time);
    return;
  }
  const bool lost = write_locked(pulse, 0);
  state.record.reset_written(pulse.number, state.last_time, lost);
  if (lost) ask_reason_if_first_lost(pulse);
}

void run_worker(void* argument) {
  pulse_worker& worker = *static_cast<pulse_worker*>(argument);
  port_platform::use_precise_wakeups();
  const bool got_realtime = worker.realtime && port_platform::use_realtime_priority();
  std::unique_lock<std::mutex> guard(state.lock);  // held by the caller until the pulse is set up
  worker.got_realtime = got_realtime;
  state.record.worker_priority(worker.realtime, got_realtime);
  while (worker.has_pulse) {
    serve_pulse(guard, worker);
    worker.has_pulse = false;  // its library reference waits in worker.pulse for the host's thread
    if (--state.pending == 0) {
      port_platform::restore_timer_resolution();
      if (worker.leave) timing.notify(state.all_ended);
    }
    if (worker.leave) break;
    state.idle.push_back(&worker);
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
  if (!worker.leave) state.returned.push_back(worker.self);
}

// Ends `worker`'s pending pulse at once: its reset is written if the last
// value written is still its own; a pulse still in its delay writes nothing.
void end_now_locked(pulse_worker& worker) {
  worker.end_now = true;
  if (worker.value_written && state.last_written == worker.pulse.value) write_locked(worker.pulse, 0);
  state.record.ended_early(worker.pulse.number);
}

// How a pulse ended at `now` is named.
ended_pulse ended_of(const pulse_worker& worker, pulse_time now) {
  return {worker.pulse.address, worker.pulse.value, worker.value_written,
          std::chrono::duration_cast<std::chrono::milliseconds>(worker.reset_due - now)};
}

#ifdef _WIN32
// Windows runs this under its loader's lock, which every thread needs to
// end: nothing here waits for a worker or releases a library. A worker
// holds a reference on this module until it has returned
// (port_platform::start_thread), so the module goes only once every worker
// has left, or at process exit, after the system has ended them: a pulse
// still pending then ends at once, as end_pulses ends one early. The library
// references stay with the process.
void end_pulses_under_loader_lock() noexcept {
  // A thread the system ended may have held the lock; then nothing is written.
  std::unique_lock<std::mutex> guard(state.lock, std::try_to_lock);
  const auto now = timing.now();
  for (pulse_worker& worker : state.workers) {
    if (guard.owns_lock() && worker.has_pulse) {
      end_now_locked(worker);
      report_to_stderr(ended_of(worker, now));
    }
    worker.thread.detach();
  }
}
#else
// Unloading (dlclose) holds the loader's lock, which workers never need:
// they are waited for and joined as at exit.
void end_pulses_under_loader_lock() noexcept { end_pulses(report_to_stderr); }
#endif

pulse_state::~pulse_state() { end_pulses_under_loader_lock(); }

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

}  // namespace

bool start_pulse(const port_binding& binding, std::uint16_t address, std::uint8_t value, std::int32_t duration_ms,
                 std::int32_t delay_ms, port_driver::write_result& value_written, started_pulse& started) {
  std::unique_lock<std::mutex> guard(state.lock);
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
      worker->realtime = port_platform::realtime_wanted();
      worker->thread = port_platform::start_thread(run_worker, worker);
      new_thread = true;
    }
  } catch (const std::exception&) {  // std::system_error: no thread; std::bad_alloc: no memory
    if (worker) state.workers.pop_back();  // only a new worker can have been made when something threw
    guard.unlock();
    port_platform::release_library(binding.library);
    return false;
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
    worker->reset_due = state.last_time + std::chrono::milliseconds(duration_ms);
    state.record.value_written(number, state.last_time, lost, worker->reset_due);
  } else {
    worker->reset_due = worker->value_due + std::chrono::milliseconds(duration_ms);
  }
  started = {number, worker->value_written ? state.last_time : worker->value_due};
  // An idle worker sleeps on until its first write is due: woken now, a
  // real-time worker would take this thread's processor at once. From the
  // unlock the worker alone owns the pulse.
  if (!new_thread) timing.wake_at(worker->wake, worker->value_written ? worker->reset_due : worker->value_due);
  return true;
}

std::vector<timing_warning> take_timing_warnings() {
  timing_notes notes;
  double threshold_ms;
  {
    std::lock_guard<std::mutex> guard(state.lock);
    notes = state.record.take_notes();
    threshold_ms = state.record.threshold().count() / 1e6;
  }
  return timing_warnings(notes, threshold_ms);
}

timing_summary timing_report() {
  std::lock_guard<std::mutex> guard(state.lock);
  return state.record.summary();
}

void clear_timing_record() {
  std::lock_guard<std::mutex> guard(state.lock);
  state.record.clear(timing.now());
}

void set_late_threshold(std::chrono::nanoseconds threshold) {
  std::lock_guard<std::mutex> guard(state.lock);
  state.record.set_threshold(threshold);
}

void release_ended_pulses() noexcept {
  std::lock_guard<std::mutex> guard(state.lock);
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

void end_pulses(void (*report)(const ended_pulse& pulse) noexcept) noexcept {
  std::list<pulse_worker> leaving;
  std::unique_lock<std::mutex> guard(state.lock);
  // The nodes keep their addresses, which their threads still use.
  leaving.splice(leaving.end(), state.workers);
  state.idle.clear();
  state.returned.clear();
  // Pulses ended early are ended in the order time would have ended them.
  leaving.sort([](const pulse_worker& a, const pulse_worker& b) { return a.reset_due < b.reset_due; });
  const auto now = timing.now();
  for (pulse_worker& worker : leaving) {
    worker.leave = true;
    if (worker.has_pulse && worker.reset_due - now > unload_wait_limit) end_now_locked(worker);
    timing.notify(worker.wake);
  }
  // Every pulse still pending is due within the limit; the deadline only
  // bounds the wait.
  const auto deadline = now + unload_wait_limit + std::chrono::seconds(1);
  while (state.pending > 0 && timing.now() < deadline) timing.wait_until(state.all_ended, guard, deadline);
  guard.unlock();
  for (pulse_worker& worker : leaving) worker.thread.join();
  {
    std::lock_guard<std::mutex> relock(state.lock);
    state.record.start_session();
    state.switches_read = false;
  }
  for (pulse_worker& worker : leaving) {
    release_library_of(worker);
    if (worker.end_now && report) report(ended_of(worker, now));
  }
}

}  // namespace port
