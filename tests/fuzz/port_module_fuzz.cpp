// Fuzzes one port module (chosen at build time: FUZZ_LPTSTROBE, FUZZ_LPTSENSE
// or FUZZ_LPTHOLD) through the substitute host and the test drivers. The
// bytes decide the inputs, the outputs asked for, and IO_LIB: a test driver,
// a variant lacking an export or reporting itself closed, a missing file, a
// file that is no library, text that is empty or holds odd bytes, or no text
// at all. Every call must give the module's message for the first thing
// wrong, or the documented writes; either way it leaves nothing for the host
// to reclaim.
//
// lptStrobe runs on a virtual clock, in sessions of calls, waits, failing
// thread starts and unloads: pulses of any length overlap, idle workers are
// reused or leave, IO_LIB switches under pending pulses, and unloading finds
// pulses due within and beyond its limit. A model of the writer (the
// last-written rule, the idle workers, the unload's order) gives every write
// with its virtual time, each warning of a pulse ended early, and whether the
// spare driver must be loaded.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_arrays.h"
#include "port/pulse.h"
#include "tests/port/port_test_support.h"
#include "tests/port/virtual_clock.h"

namespace {

namespace sh = substitute_host;
using namespace port_test;
using fuzz::require;

struct module_rules {
  int min_inputs, max_inputs, max_outputs;
  bool binds_first;  // before its argument checks
  const char* load_failure;
  enum { PULSE, READ, HOLD } action;
};

#if defined(FUZZ_LPTSTROBE)
constexpr module_rules rules{2, 4, 0, false, "LoadLibrary Failed. Check IO_LIB.\n", module_rules::PULSE};
#elif defined(FUZZ_LPTSENSE)
constexpr module_rules rules{1, 1, 1, true, "LoadLibrary Failed. Check IO_LIB.\n", module_rules::READ};
#elif defined(FUZZ_LPTHOLD)
constexpr module_rules rules{2, 2, 0, true, "LoadLibrary Failed.\n", module_rules::HOLD};
#endif

// How the binding must end for one IO_LIB.
struct io_lib_case {
  enum { BINDS, FAILS_WITH, FAILS_SOMEHOW, BINDS_OR_FAILS_TO_LOAD } outcome;
  const char* message;  // for FAILS_WITH; null: the module's load failure
};

constexpr char not_found[] = "IO_LIB not found or is nor global variable.";
constexpr char no_out32[] = "GetProcAddress for Oup32 Failed.\n";
constexpr char no_inp32[] = "GetProcAddress for Inp32 Failed.\n";
constexpr char no_is_open[] = "GetProcAddress for IsOpen Failed.\n";
constexpr char closed[] = "Parellel Port library is not loaded.(Try running as an administrator).\n";

constexpr std::size_t io_lib_choices = 14;

// Sets IO_LIB as the bytes choose and says how the binding must end. Writes
// are read from the full driver only, since the fuzzer holds it; the spare
// driver, never held, shows a reference left behind.
io_lib_case set_io_lib(std::size_t choice, fuzz::Bytes& bytes, bool& on_full_driver) {
  on_full_driver = false;
  sh::clear_globals();
  auto text = [](const std::string& value) { sh::set_global("IO_LIB", sh::text(value)); };
  switch (choice) {
    case 0: return {io_lib_case::FAILS_WITH, not_found};
    case 1: on_full_driver = true; text(full_driver); return {io_lib_case::BINDS, nullptr};
    case 2: text(spare_driver); return {io_lib_case::BINDS, nullptr};
    case 3: text(driver_without_out32); return {io_lib_case::FAILS_WITH, no_out32};
    case 4: text(driver_without_inp32); return {io_lib_case::FAILS_WITH, no_inp32};
    case 5: text(driver_without_ports); return {io_lib_case::FAILS_WITH, no_out32};
    case 6: text(driver_without_is_open); return {io_lib_case::FAILS_WITH, no_is_open};
    case 7: text(closed_driver); return {io_lib_case::FAILS_WITH, closed};
    case 8: text("/nonexistent/port_driver_library"); return {io_lib_case::FAILS_WITH, nullptr};
    case 9: text(""); return {io_lib_case::FAILS_WITH, nullptr};
    case 10: text(__FILE__); return {io_lib_case::FAILS_WITH, nullptr};  // a file, but no library
    case 11: text(std::string("\xff\xfe/\x01\x7f", 5)); return {io_lib_case::FAILS_WITH, nullptr};
    case 12:
      // The spare driver's path, then a NUL and more: read as a C string it
      // names the driver, whole it names no file.
      sh::set_global("IO_LIB", sh::text(spare_driver + std::string(1, '\0') + "tail"));
      return {io_lib_case::BINDS_OR_FAILS_TO_LOAD, nullptr};
    default:
      // Any array: mostly no text at all, else short text that names no library.
      sh::set_global("IO_LIB", fuzz::array(bytes, {4, false}));
      return {io_lib_case::FAILS_SOMEHOW, nullptr};
  }
}

// The low bits of a host number truncated toward zero through a 64-bit
// integer, NaN and out-of-range values giving 0.
std::uint16_t low_bits(double value, std::uint16_t mask) {
  if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0)) return 0;
  return static_cast<std::uint16_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(value)) & mask);
}

// The byte a writing module puts out: its second input.
std::uint16_t value_of(const std::vector<const mxArray*>& inputs) { return low_bits(sh::values_of(inputs[1])[0], 0xff); }

// Whether the module can read the call's arguments: the counts are right,
// every input is a non-empty real numeric array, and a finite address is
// from 0 to 65535 (its whole part). `questionable` marks an address,
// duration or delay that is NaN or infinite, which a module may refuse with
// a message of its own or convert as documented.
bool arguments_readable(int nlhs, const std::vector<const mxArray*>& inputs, bool& questionable) {
  questionable = false;
  const int nrhs = static_cast<int>(inputs.size());
  if (nrhs < rules.min_inputs || nrhs > rules.max_inputs || nlhs > rules.max_outputs) return false;
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    const mxArray* input = inputs[k];
    if (!mxIsNumeric(input) || mxIsComplex(input) || mxIsSparse(input) || mxIsEmpty(input)) return false;
    const double first = sh::values_of(input)[0];
    if (k == 0 && std::isfinite(first) && !(first >= 0 && first < 65536)) return false;
    questionable |= k != 1 && !std::isfinite(first);
  }
  return true;
}

constexpr char no_worker[] = "Could not start the pulse: no memory or thread for it. Nothing was written.";

// Every variant that fails to bind must be unloaded again; the spare driver
// too, unless the caller knows pulses still hold it.
void check_no_reference_left(bool spare_held = false) {
  for (const char* library : {spare_driver, driver_without_out32, driver_without_inp32, driver_without_ports,
                              driver_without_is_open, closed_driver})
    if (library != spare_driver || !spare_held)
      require(!library_loaded(library), std::string("a reference left on ") + library);
}

// Compares the full driver's record with the expected writes, and their
// times too when `timed`.
void check_writes(const std::vector<recorded_write>& writes, const std::vector<recorded_write>& expected,
                  bool timed = false) {
  bool same = writes.size() == expected.size();
  for (std::size_t k = 0; same && k < writes.size(); ++k)
    same = writes[k].address == expected[k].address && writes[k].value == expected[k].value &&
           (!timed || writes[k].time_ns == expected[k].time_ns);
  auto text = [](const std::vector<recorded_write>& record) {
    std::string listed;
    for (const recorded_write& w : record)
      listed += " (" + std::to_string(w.address) + ", " + std::to_string(w.value) + " at " +
                std::to_string(w.time_ns / 1000) + " us)";
    return listed;
  };
  require(same, "writes:" + text(writes) + "\n  expected:" + text(expected));
}

// One call as the bytes choose it.
struct prepared_call {
  std::size_t io_lib_choice;
  io_lib_case io_lib;
  bool on_full_driver;
  int nlhs;
  std::vector<const mxArray*> inputs;
  bool readable, questionable;
};

// Durations and delays around the limits that matter: the idle wait (2 s),
// the unload's wait (5 s), and the largest a call accepts.
const double pulse_times[] = {0, 1, 2.9, 5, 10, 100, 1999, 2000, 2001, 4999, 5000, 6000, 60000,
                              2147483647, 1e300, -5, 0.5};

prepared_call prepare_call(fuzz::Bytes& bytes, bool long_pulses) {
  prepared_call c{};
  c.io_lib_choice = bytes.choose(io_lib_choices);
  c.io_lib = set_io_lib(c.io_lib_choice, bytes, c.on_full_driver);
  c.nlhs = static_cast<int>(bytes.choose(3));
  c.inputs.resize(bytes.choose(6));
  for (std::size_t k = 0; k < c.inputs.size(); ++k) {
    const bool timing = rules.action == module_rules::PULSE && k >= 2;
    if (timing && long_pulses && bytes.choose(4) != 0)
      c.inputs[k] = sh::scalar(bytes.pick(pulse_times));
    else
      // Without a virtual clock durations and delays stay short, so that every
      // pulse ends within the run.
      c.inputs[k] = fuzz::array(bytes, {16, timing && !long_pulses});
  }
  c.readable = arguments_readable(c.nlhs, c.inputs, c.questionable);
  return c;
}

// What the call must have reported. `no_thread`: a pulse would need a new
// thread while none can be started, so the call must fail for want of one.
void check_outcome(const prepared_call& c, const sh::CallResult& result, bool no_thread) {
  require(!result.wrote_past_slots, "stored past the output slots");
  require(result.unfreed == 0 && result.unreleased_variables == 0, "left memory for the host to reclaim");
  const io_lib_case& io_lib = c.io_lib;
  if (!c.readable && !rules.binds_first) {
    require(result.failed && !result.message.empty(), "unreadable arguments accepted");
  } else if (io_lib.outcome == io_lib_case::FAILS_WITH && !(c.questionable && !rules.binds_first)) {
    const std::string expected = io_lib.message ? io_lib.message : rules.load_failure;
    require(result.message == expected, "expected \"" + expected + "\", got \"" + result.message + "\"");
  } else if (io_lib.outcome == io_lib_case::FAILS_WITH || io_lib.outcome == io_lib_case::FAILS_SOMEHOW) {
    require(result.failed && !result.message.empty(), "bound to an IO_LIB that names no library");
  } else if (result.failed) {
    require(!result.message.empty(), "failed without a message");
    if (result.message == no_worker) {
      require(no_thread, "no worker, though one was idle or threads could start");
    } else {
      require(!c.readable || c.questionable ||
                  (io_lib.outcome == io_lib_case::BINDS_OR_FAILS_TO_LOAD && result.message == rules.load_failure),
              "refused: " + result.message);
    }
  } else {
    require(c.readable, "unreadable arguments accepted");
    require(!no_thread, "started a pulse with no thread for it");
  }
}

// lptSense and lptHold: every call on its own.
void run_calls(fuzz::Bytes& bytes, DriverRecorder& driver) {
  for (int calls = 1 + bytes.choose(3); calls > 0; --calls) {
    const prepared_call c = prepare_call(bytes, false);
    const std::uint16_t address = c.readable ? low_bits(sh::values_of(c.inputs[0])[0], 0xffff) : 0;
    const std::uint16_t port_value = static_cast<std::uint16_t>(bytes.next() | bytes.next() << 8);
    driver.clear();
    driver.set_port(address, port_value);

    fuzz::set_context("IO_LIB case " + std::to_string(c.io_lib_choice) + ", " + fuzz::describe(c.nlhs, c.inputs));
    const sh::CallResult result = sh::call(c.nlhs, c.inputs);
    fuzz::context += ": " + result.message;
    sh::run_exit_handler();
    check_outcome(c, result, false);
    check_no_reference_left();
    if (result.failed) {
      if (c.on_full_driver) check_writes(driver.writes(), {});
      continue;
    }

    if (rules.action == module_rules::READ) {
      const mxArray* byte = result.outputs[0];
      require(byte && mxIsDouble(byte) && sh::dims_of(byte) == std::vector<mwSize>{1, 1}, "no 1 x 1 double read");
      if (c.on_full_driver) require(mxGetScalar(byte) == (port_value & 0xff), "read a byte the port does not hold");
    }
    if (!c.on_full_driver) continue;
    check_writes(driver.writes(), rules.action == module_rules::READ
                                      ? std::vector<recorded_write>{}
                                      : std::vector<recorded_write>{{0, address, value_of(c.inputs), false}});
  }
}

using time_point = VirtualClock::time_point;
using std::chrono::milliseconds;

// A duration or delay as lptStrobe reads it: whole milliseconds, negative and
// NaN giving 0, large values held at the int32 maximum.
std::int32_t milliseconds_of(double value) {
  if (!(value > 0)) return 0;
  if (value >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(value);
}

std::int64_t nanoseconds_of(time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// What the pulse writer does, told from the outside: one byte last written,
// workers that serve a pulse, wait 2 s idle (the latest idle one is reused
// first) or have left, and library references held until the next call or
// the unload gives them back. Only writes through the full driver are
// recorded; references are counted on the spare one.
class WriterModel {
 public:
  struct pulse {
    std::uint16_t address;
    std::uint8_t value;
    std::int32_t duration_ms;
    bool on_spare;
    bool value_written;
    time_point value_due, reset_due;
  };

  std::vector<recorded_write> writes;
  int spare_references = 0;

  bool idle_worker() const { return !idle_.empty(); }

  // Everything due up to `until`, in time order.
  void run_until(time_point until) {
    while (worker* next = earliest(until)) {
      if (next->state == worker::IDLE) {
        next->state = worker::GONE;
        idle_.erase(std::find(idle_.begin(), idle_.end(), next - workers_.data()));
      } else {
        serve(*next, false);
      }
    }
  }

  // Every call begins by giving back the references of pulses that are over.
  void call_starts() { spare_references = pending_on_spare(); }

  void start(pulse p, time_point now) {
    std::size_t index;
    if (!idle_.empty()) {
      index = idle_.back();
      idle_.pop_back();
    } else {
      index = workers_.size();
      workers_.emplace_back();
    }
    worker& w = workers_[index];
    w.state = worker::BUSY;
    if (p.value_written) write(p, p.value, now);
    p.reset_due = (p.value_written ? now : p.value_due) + milliseconds(p.duration_ms);
    w.served = p;
    spare_references += p.on_spare;
  }

  // The exit handler at `now`: the pulses it ends early, in the order it ends
  // them; `ends_at` is when the last pulse it waited for is over.
  std::vector<pulse> unload(time_point now, time_point& ends_at) {
    std::vector<worker*> busy;
    for (worker& w : workers_)
      if (w.state == worker::BUSY) busy.push_back(&w);
      else w.state = worker::GONE;
    idle_.clear();
    std::stable_sort(busy.begin(), busy.end(),
                     [](const worker* a, const worker* b) { return a->served.reset_due < b->served.reset_due; });
    std::vector<pulse> ended;
    for (worker* w : busy)
      if (w->served.reset_due - now > port::unload_wait_limit) {
        if (w->served.value_written && last_written_ == w->served.value) write(w->served, 0, now);
        ended.push_back(w->served);
        w->state = worker::GONE;
      }
    ends_at = now;
    while (worker* next = earliest(time_point::max())) ends_at = serve(*next, true);
    workers_.clear();
    spare_references = 0;
    return ended;
  }

 private:
  struct worker {
    enum { BUSY, IDLE, GONE } state;
    pulse served;
    time_point idle_until;
    time_point due() const { return state == IDLE ? idle_until : served.value_written ? served.reset_due : served.value_due; }
  };

  worker* earliest(time_point until) {
    worker* next = nullptr;
    for (worker& w : workers_)
      if (w.state != worker::GONE && w.due() <= until && (!next || w.due() < next->due())) next = &w;
    return next;
  }

  int pending_on_spare() const {
    int count = 0;
    for (const worker& w : workers_) count += w.state == worker::BUSY && w.served.on_spare;
    return count;
  }

  void write(const pulse& p, std::uint8_t value, time_point at) {
    if (!p.on_spare) writes.push_back({nanoseconds_of(at), p.address, value, false});
    last_written_ = value;
  }

  // The worker's next step; returns its time.
  time_point serve(worker& w, bool leaving) {
    const time_point at = w.due();
    pulse& p = w.served;
    if (!p.value_written) {
      write(p, p.value, at);
      p.value_written = true;
      p.reset_due = at + milliseconds(p.duration_ms);
      return at;
    }
    if (last_written_ == p.value) write(p, 0, at);
    w.state = leaving ? worker::GONE : worker::IDLE;
    w.idle_until = at + std::chrono::seconds(2);
    if (!leaving) idle_.push_back(static_cast<std::size_t>(&w - workers_.data()));
    return at;
  }

  std::uint8_t last_written_ = 0;  // the module keeps it from session to session
  std::vector<worker> workers_;    // in the order they started
  std::vector<std::size_t> idle_;  // the latest last
};

// Waits between calls, around the same limits as pulse_times.
const std::int64_t waits_ms[] = {0, 1, 2, 3, 5, 9, 10, 11, 50, 100, 1999, 2001, 4999, 5001, 10000, 60000};

void expect_unload(WriterModel& model, DriverRecorder& driver) {
  const time_point now = VirtualClock::now();
  time_point ends_at;
  const std::vector<WriterModel::pulse> ended = model.unload(now, ends_at);
  const std::vector<sh::HostWarning> warnings = sh::run_exit_handler();
  require(warnings.size() == ended.size(), "pulses ended early: " + std::to_string(warnings.size()) + ", expected " +
                                               std::to_string(ended.size()));
  for (std::size_t k = 0; k < ended.size(); ++k) {
    const std::string named = "lptStrobe: The pulse of " + std::to_string(ended[k].value) + " on port " +
                              std::to_string(ended[k].address) + " was ended early" +
                              (ended[k].value_written ? ":" : " during its delay");
    require(warnings[k].identifier == "lptStrobe:pulseEndedEarly" && warnings[k].message.rfind(named, 0) == 0,
            "warning \"" + warnings[k].message + "\", expected one starting \"" + named + "\"");
  }
  require(VirtualClock::now() == ends_at, "unloading waited for the wrong time");
  check_writes(driver.writes(), model.writes, true);
}

// lptStrobe: a session of calls, waits, failing thread starts and unloads on
// the virtual clock, ending with an unload.
void run_pulse_session(fuzz::Bytes& bytes, DriverRecorder& driver) {
  static VirtualClock clock;
  static WriterModel model;
  driver.use_clock(VirtualClock::now_ns);
  driver.clear();
  model.writes.clear();
  // Each step comes a microsecond further into its millisecond than the one
  // before, and pulse times are whole milliseconds: no two deadlines meet,
  // so the order of events is the model's.
  const time_point epoch = std::chrono::ceil<milliseconds>(VirtualClock::now()) + milliseconds(1);
  VirtualClock::sleep_until(epoch);
  int step = 0;
  auto step_after = [&](std::int64_t wait_ms) {
    const auto into_session = std::chrono::floor<milliseconds>(VirtualClock::now() - epoch);
    const time_point target = epoch + into_session + milliseconds(wait_ms) + std::chrono::microseconds(++step);
    model.run_until(target);
    VirtualClock::sleep_until(target);
    require(VirtualClock::now() == target, "the virtual clock did not reach the step");
  };
  bool refusing = false;
  for (int ops = 1 + static_cast<int>(bytes.choose(24)); ops > 0; --ops) {
    switch (bytes.choose(8)) {
      case 0: case 1: case 2: case 3: {
        step_after(0);
        const prepared_call c = prepare_call(bytes, true);
        fuzz::set_context("IO_LIB case " + std::to_string(c.io_lib_choice) + ", " + fuzz::describe(c.nlhs, c.inputs) +
                          (refusing ? ", no threads" : ""));
        model.call_starts();
        const sh::CallResult result = sh::call(c.nlhs, c.inputs);
        fuzz::context += ": " + result.message;
        check_outcome(c, result, refusing && !model.idle_worker());
        if (!result.failed) {
          const auto number = [&c](std::size_t k, double absent) {
            return k < c.inputs.size() ? sh::values_of(c.inputs[k])[0] : absent;
          };
          const std::int32_t delay_ms = milliseconds_of(number(3, 0));
          const time_point now = VirtualClock::now();
          model.start({low_bits(number(0, 0), 0xffff), static_cast<std::uint8_t>(value_of(c.inputs)),
                       milliseconds_of(number(2, 10)), !c.on_full_driver, delay_ms == 0,
                       now + milliseconds(delay_ms), {}},
                      now);
        }
        // A reset due at once is written before the next step.
        VirtualClock::settle();
        model.run_until(VirtualClock::now());
        break;
      }
      case 4: case 5: {
        const std::int64_t wait_ms = bytes.pick(waits_ms);
        fuzz::set_context("waiting " + std::to_string(wait_ms) + " ms");
        step_after(wait_ms);
        break;
      }
      case 6:
        fuzz::set_context("unloading");
        step_after(0);
        expect_unload(model, driver);
        break;
      default:
        refusing = !refusing;
        VirtualClock::refuse_threads(refusing);
        break;
    }
    check_writes(driver.writes(), model.writes, true);
    require(library_loaded(spare_driver) == (model.spare_references > 0),
            "the spare driver is " + std::string(library_loaded(spare_driver) ? "" : "not ") + "loaded, with " +
                std::to_string(model.spare_references) + " references expected");
    check_no_reference_left(model.spare_references > 0);
  }
  VirtualClock::refuse_threads(false);
  fuzz::set_context("unloading at the end of the session");
  step_after(0);
  expect_unload(model, driver);
  check_no_reference_left();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static DriverRecorder driver(full_driver);
  fuzz::Bytes bytes(data, size);
  if (rules.action == module_rules::PULSE)
    run_pulse_session(bytes, driver);
  else
    run_calls(bytes, driver);
  sh::reset();
  return 0;
}
