#include "port/worker_pool.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <new>

namespace port {
namespace {

// How long a worker that has ended its pulse stays for the next one. Trigger
// trains closer than this reuse one thread instead of paying a thread start
// per call; an idle worker holds no library reference once the host's thread
// has given it back.
constexpr auto idle_wait = std::chrono::seconds(2);

// Where a forked child keeps the workers it inherited. Never destroyed (a
// joinable thread's destructor would end the process); made in place, as
// the child may have no memory to give.
alignas(std::list<pulse_worker>) unsigned char inherited_storage[sizeof(std::list<pulse_worker>)];
std::list<pulse_worker>* inherited = nullptr;

}  // namespace

pulse_worker& worker_pool::hand_over(port_platform::thread_routine routine, bool& is_new) {
  is_new = idle_.empty();
  if (!is_new) {
    pulse_worker& worker = *idle_.back();
    idle_.pop_back();
    return worker;
  }
  pulse_worker& worker = workers_.emplace_back();
  try {
    worker.self = std::prev(workers_.end());
    idle_.reserve(workers_.size());
    returned_.reserve(workers_.size());
    worker.realtime = port_platform::realtime_wanted();
    worker.thread = port_platform::start_thread(routine, &worker);
  } catch (...) {
    workers_.pop_back();
    throw;
  }
  return worker;
}

bool worker_pool::wait_for_pulse(port_platform::pulse_lock& guard, pulse_worker& worker) {
  if (worker.leave) return false;
  idle_.push_back(&worker);
  const auto told = [](const pulse_worker& w) { return w.has_pulse || w.leave; };
  if (wait_until(guard, worker, port_platform::timing.now() + idle_wait, told)) return worker.has_pulse;
  // Nobody handed it a pulse: it leaves the idle set for good, to be joined.
  idle_.erase(std::find(idle_.begin(), idle_.end(), &worker));
  returned_.push_back(worker.self);
  return false;
}

void worker_pool::join_returned() {
  for (auto worker : returned_) {
    worker->thread.join();  // it only has to return
    workers_.erase(worker);
  }
  returned_.clear();
}

std::list<pulse_worker> worker_pool::take_all() {
  std::list<pulse_worker> taken;
  taken.splice(taken.end(), workers_);
  for (pulse_worker& worker : taken) worker.leave = true;
  idle_.clear();
  returned_.clear();
  return taken;
}

void worker_pool::drop_in_child() noexcept {
  for (pulse_worker& worker : workers_) port_platform::drop_inherited_timer(worker.wake);
  if (!inherited) inherited = new (inherited_storage) std::list<pulse_worker>;
  inherited->splice(inherited->end(), workers_);
  idle_.clear();
  returned_.clear();
}

}  // namespace port
