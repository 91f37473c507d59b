// The pulse writer's threads: one worker per pending pulse, kept idle for a
// while after its pulse so that the next pulse needs no thread start; the
// hand-over of a pulse to an idle or a new worker, the join of the workers
// that left, their end when the writer closes, and what a forked child does
// with the workers it inherits (threads it does not have). What a worker does
// with its pulse is the writer's (pulse.cpp). Not locked: the writer calls
// it under its lock, which the workers wait with.
#ifndef PORT_WORKER_POOL_H
#define PORT_WORKER_POOL_H

#include <cstdint>
#include <list>
#include <thread>
#include <vector>

#include "port/binding.h"
#include "port/platform.h"

namespace port {

// One pulse as its worker serves it.
struct pulse_job {
  std::uint64_t number;  // in the timing record
  std::uint16_t address;
  std::uint8_t value;
  std::int32_t duration_ms;
  port_binding binding;  // the reference and the Out32 it writes through; library null once given back
  bool value_written;
  port_platform::pulse_clock::time_point value_due;  // a delayed value's write time
  port_platform::pulse_clock::time_point reset_due;
};

// One worker thread and the pulse it serves. Every field but `thread` and
// `realtime` is guarded by the writer's lock; the node never moves while its
// thread runs.
struct pulse_worker {
  std::thread thread;
  bool realtime = false;  // wanted; set before the thread starts
  bool got_realtime = false;
  port_platform::waker wake;
  std::list<pulse_worker>::iterator self;
  bool has_pulse = false;
  pulse_job pulse{};
  bool end_now = false;  // the writer is closing: end the pulse at once, with the reset the rule calls for
  bool leave = false;    // the writer is closing: return instead of waiting idle
};

// Waits on the worker's waker until `deadline` has passed; true when `told`
// held first. Some platforms wake a little early: it waits again until the
// deadline has passed, so a pulse is never shorter than asked.
template <typename Told>
bool wait_until(port_platform::pulse_lock& guard, pulse_worker& worker, port_platform::pulse_clock::time_point deadline,
                Told told) {
  while (!told(worker) && port_platform::timing.now() < deadline)
    port_platform::timing.wait_until(worker.wake, guard, deadline);
  return told(worker);
}

class worker_pool {
 public:
  // A worker for a new pulse: the latest idle one, or a new thread running
  // `routine` with its node, asking for real-time priority as
  // port_platform::realtime_wanted() says. `is_new` says which. The caller,
  // holding the writer's lock, which the new thread takes first, gives it its
  // pulse. Throws std::system_error when there is no thread to give and
  // std::bad_alloc, having changed nothing.
  pulse_worker& hand_over(port_platform::thread_routine routine, bool& is_new);

  // A worker whose pulse is over waits here, the writer's lock held in
  // `guard`, for its next pulse; true when it got one, false when it is to
  // return (it waited long enough, or the writer took it out to end it).
  bool wait_for_pulse(port_platform::pulse_lock& guard, pulse_worker& worker);
  // Joins the workers that have returned and forgets them.
  void join_returned();

  // Every worker not yet joined, for a look at their pulses.
  const std::list<pulse_worker>& workers() const { return workers_; }
  std::list<pulse_worker>& workers() { return workers_; }

  // Takes every worker out of the pool, for the writer to end and join, and
  // marks it to leave once its pulse is over: the nodes keep their
  // addresses, which their threads still use. The caller wakes them.
  std::list<pulse_worker> take_all();

  // In the child of a fork: drops the inherited workers without touching
  // them (no join: their threads are not in this process; no timer set: a
  // timerfd is shared with the parent), closing only the child's copies of
  // their timers. Their nodes and library references stay with the process.
  void drop_in_child() noexcept;

 private:
  std::list<pulse_worker> workers_;  // every worker not yet joined
  // Waiting for a pulse, the latest last, and returned, to be joined. Both
  // have room for every worker, so that a worker never allocates.
  std::vector<pulse_worker*> idle_;
  std::vector<std::list<pulse_worker>::iterator> returned_;
};

}  // namespace port

#endif
