// lptStrobe against the substitute host: messages, the pulse timelines, and
// pulses that overlap, switch libraries or come in bursts. Each test ends by
// running the exit handler, which lets every pulse end and joins every
// worker, so the record is complete when it is read. Time bounds only catch a
// pulse cut short or a reset that never comes; how late a reset is belongs to
// the benchmark.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "port/binding.h"
#include "port/pulse.h"
#include "tests/port/port_test_support.h"

namespace {

using namespace port_test;
using namespace substitute_host;
using std::chrono::milliseconds;

// Milliseconds from write `from` to write `to` (or from the time `from_ns`);
// NaN, which fails every bound, when the record is too short.
double gap_ms(const std::vector<recorded_write>& writes, std::size_t from, std::size_t to) {
  if (to >= writes.size()) return std::numeric_limits<double>::quiet_NaN();
  return (writes[to].time_ns - writes[from].time_ns) / 1e6;
}
double gap_ms(std::int64_t from_ns, const std::vector<recorded_write>& writes, std::size_t to) {
  if (to >= writes.size()) return std::numeric_limits<double>::quiet_NaN();
  return (writes[to].time_ns - from_ns) / 1e6;
}

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct expected_write {
  std::uint16_t address, value;
};

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Thread starters put in through the platform's seam: one that counts the
// workers started and ended, one that has no thread to give.
std::atomic<int> workers_started{0};
std::atomic<int> workers_ended{0};

std::thread start_counted_thread(port_platform::thread_routine routine, void* argument) {
  std::thread thread([routine, argument] {
    routine(argument);
    ++workers_ended;
  });
  ++workers_started;
  return thread;
}

std::thread refuse_thread(port_platform::thread_routine, void*) {
  throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

// Puts a thread starter in for one scope.
class ThreadStarter {
 public:
  explicit ThreadStarter(decltype(port_platform::start_thread) starter) : saved_(port_platform::start_thread) {
    port_platform::start_thread = starter;
    workers_started = 0;
    workers_ended = 0;
  }
  ~ThreadStarter() { port_platform::start_thread = saved_; }
  ThreadStarter(const ThreadStarter&) = delete;
  ThreadStarter& operator=(const ThreadStarter&) = delete;

 private:
  decltype(port_platform::start_thread) saved_;
};

class LptStrobeTest : public PulseModuleTest {
 protected:
  // Sends one pulse; returns the time just before the call.
  std::int64_t strobe(const std::vector<const mxArray*>& inputs) {
    const std::int64_t before = now_ns();
    expect_clean_success(call(0, inputs));
    return before;
  }

  // Waits for every pulse to end, then checks the whole record in order.
  std::vector<recorded_write> finished_record(const std::vector<expected_write>& expected) {
    run_exit_handler();
    const auto writes = driver.writes();
    EXPECT_EQ(writes.size(), expected.size());
    for (std::size_t i = 0; i < writes.size() && i < expected.size(); ++i) {
      EXPECT_EQ(writes[i].address, expected[i].address) << "write " << i;
      EXPECT_EQ(writes[i].value, expected[i].value) << "write " << i;
    }
    return writes;
  }
};

TEST_F(LptStrobeTest, PutsTheValueOnThePortBeforeReturningAndResetsAfterTheDuration) {
  strobe({scalar(888), scalar(255)});
  const auto during = driver.writes();
  ASSERT_GE(during.size(), 1u);
  EXPECT_EQ(during[0].address, 888);
  EXPECT_EQ(during[0].value, 255);
  const auto writes = finished_record({{888, 255}, {888, 0}});
  EXPECT_GE(gap_ms(writes, 0, 1), 10);  // the default duration
}

TEST_F(LptStrobeTest, KeepsEachPulseAtLeastAsLongAsAsked) {
  struct pulse_case {
    std::uint16_t value;
    std::vector<const mxArray*> timing;  // duration and delay inputs
    double duration_ms;
  };
  const pulse_case cases[] = {
      {1, {scalar(0)}, 0},
      {2, {scalar(2.9)}, 2},  // truncated
      {3, {scalar(-5)}, 0},   // negative counts as 0
      {4, {scalar(25), scalar(0)}, 25},
      {5, {numeric_array(mxINT8_CLASS, {1, 1}, {15})}, 15},
  };
  for (const pulse_case& c : cases) {
    SCOPED_TRACE(c.value);
    driver.clear();
    std::vector<const mxArray*> inputs{scalar(888), scalar(c.value)};
    inputs.insert(inputs.end(), c.timing.begin(), c.timing.end());
    strobe(inputs);
    const auto writes = finished_record({{888, c.value}, {888, 0}});
    EXPECT_GE(gap_ms(writes, 0, 1), c.duration_ms);
  }
}

TEST_F(LptStrobeTest, WritesADelayedValueFromTheWorker) {
  const std::int64_t before = strobe({scalar(888), scalar(9), scalar(20), scalar(5)});
  const auto writes = finished_record({{888, 9}, {888, 0}});
  EXPECT_GE(gap_ms(before, writes, 0), 5);
  EXPECT_GE(gap_ms(writes, 0, 1), 20);
}

TEST_F(LptStrobeTest, APulseOfValueZeroWritesZeroTwice) {
  strobe({scalar(888), scalar(0)});
  finished_record({{888, 0}, {888, 0}});
}

TEST_F(LptStrobeTest, ALaterValueOnTheSamePortLeavesTheResetToTheLaterPulse) {
  strobe({scalar(888), scalar(5), scalar(1000)});
  std::this_thread::sleep_for(milliseconds(20));
  strobe({scalar(888), scalar(7), scalar(100)});
  const auto writes = finished_record({{888, 5}, {888, 7}, {888, 0}});
  EXPECT_GE(gap_ms(writes, 1, 2), 100);
}

TEST_F(LptStrobeTest, TheFirstToEndOfTwoPulsesWithOneValueResetsBoth) {
  strobe({scalar(888), scalar(5), scalar(1000)});
  const std::int64_t second = strobe({scalar(888), scalar(5), scalar(50)});
  const auto writes = finished_record({{888, 5}, {888, 5}, {888, 0}});
  // Cut short by the second pulse's reset, long before its own 1000 ms.
  EXPECT_GE(gap_ms(second, writes, 2), 50);
}

TEST_F(LptStrobeTest, APulseOnAnotherPortKeepsTheFirstPortSet) {
  strobe({scalar(888), scalar(1), scalar(1000)});
  strobe({scalar(890), scalar(2), scalar(50)});
  finished_record({{888, 1}, {890, 2}, {890, 0}});
}

TEST_F(LptStrobeTest, AWorkerWritesThroughTheLibraryItWasStartedWith) {
  DriverRecorder first(spare_driver);
  first.clear();
  use_driver(spare_driver);
  strobe({scalar(888), scalar(5), scalar(200)});
  use_driver(full_driver);
  strobe({scalar(890), scalar(5), scalar(1000)});
  // The first worker resets through the library it holds, not the one IO_LIB
  // names now; the second then finds 0 and writes nothing.
  finished_record({{890, 5}});
  const auto first_writes = first.writes();
  ASSERT_EQ(first_writes.size(), 2u);
  EXPECT_EQ(first_writes[1].address, 888);
  EXPECT_EQ(first_writes[1].value, 0);
}

TEST_F(LptStrobeTest, ReleasesTheLibraryWhenThePulseIsOver) {
  use_driver(spare_driver);
  strobe({scalar(888), scalar(5), scalar(30)});
  EXPECT_TRUE(library_loaded(spare_driver));  // held by the pending pulse
  run_exit_handler();
  EXPECT_FALSE(library_loaded(spare_driver));
}

TEST_F(LptStrobeTest, AnEndedPulseGivesItsLibraryBackAtTheNextCallEvenARefusedOne) {
  use_driver(spare_driver);
  strobe({scalar(888), scalar(5), scalar(1)});
  std::this_thread::sleep_for(milliseconds(50));  // long over
  use_driver(full_driver);
  EXPECT_TRUE(call(0, {scalar(888)}).failed);
  EXPECT_FALSE(library_loaded(spare_driver));
}

TEST_F(LptStrobeTest, ABurstOfShortPulsesEndsWithEveryPortReset) {
  constexpr int pulses = 400;
  for (int i = 0; i < pulses; ++i)
    strobe({scalar(888 + i % 3), scalar(1 + i % 255), scalar(i % 3), scalar(i % 2)});
  run_exit_handler();
  const auto writes = driver.writes();
  EXPECT_GE(writes.size(), static_cast<std::size_t>(pulses));
  EXPECT_LE(writes.size(), static_cast<std::size_t>(2 * pulses));
  // After the last call only resets follow, and the last pulse's value is
  // reset by its own worker or by an earlier one with the same value.
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes.back().value, 0);
}

TEST_F(LptStrobeTest, ExitWaitsForResetsDueSoonAndEndsLongerPulsesAtOnce) {
  struct exit_case {
    const char* what;
    std::vector<std::vector<const mxArray*>> pulses;
    std::vector<expected_write> record;
    std::vector<std::string> warned;  // what each warning starts with
  };
  const exit_case cases[] = {
      {"a long pulse, reset at once",
       {{scalar(888), scalar(9), scalar(60000)}},
       {{888, 9}, {888, 0}},
       {"The pulse of 9 on port 888 was ended early: "}},
      {"a long pulse whose value a short one replaced: no reset, the short one waited for",
       {{scalar(888), scalar(5), scalar(60000)}, {scalar(890), scalar(6), scalar(300)}},
       {{888, 5}, {890, 6}, {890, 0}},
       {"The pulse of 5 on port 888 was ended early: "}},
      {"two long pulses of one value, ended in the order they were due: the first is reset, the other finds 0",
       {{scalar(888), scalar(5), scalar(60000)}, {scalar(890), scalar(5), scalar(50000)}},
       {{888, 5}, {890, 5}, {890, 0}},
       {"The pulse of 5 on port 890 was ended early: ", "The pulse of 5 on port 888 was ended early: "}},
      {"a pulse ended during its delay writes nothing",
       {{scalar(888), scalar(7), scalar(10), scalar(60000)}},
       {},
       {"The pulse of 7 on port 888 was ended early during its delay, before its value was written: "}},
      {"a pulse due within the limit is waited for",
       {{scalar(888), scalar(3), scalar(1500)}},
       {{888, 3}, {888, 0}},
       {}},
  };
  for (const exit_case& c : cases) {
    SCOPED_TRACE(c.what);
    driver.clear();
    for (const auto& pulse : c.pulses) strobe(pulse);
    const auto before = std::chrono::steady_clock::now();
    const std::vector<HostWarning> warnings = run_exit_handler();
    const double exit_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    EXPECT_LT(exit_s, 5.5);
    ASSERT_EQ(warnings.size(), c.warned.size());
    for (std::size_t i = 0; i < warnings.size(); ++i) {
      EXPECT_EQ(warnings[i].identifier, "lptStrobe:pulseEndedEarly");
      // Given outside any call, the warning names its module itself.
      EXPECT_EQ(warnings[i].message.rfind("lptStrobe: " + c.warned[i], 0), 0u) << warnings[i].message;
    }
    finished_record(c.record);
  }
  // The writer is as new afterwards.
  driver.clear();
  strobe({scalar(888), scalar(4), scalar(1)});
  EXPECT_TRUE(run_exit_handler().empty());
  finished_record({{888, 4}, {888, 0}});
}

TEST_F(LptStrobeTest, AFinishedWorkerServesTheNextPulse) {
  ThreadStarter counted(start_counted_thread);
  for (int i = 0; i < 20; ++i) {
    strobe({scalar(888), scalar(1 + i), scalar(1)});
    std::this_thread::sleep_for(milliseconds(5));
  }
  run_exit_handler();
  int values = 0;
  for (const recorded_write& w : driver.writes()) values += w.value != 0;
  EXPECT_EQ(values, 20);
  // Mostly one thread; a slow machine may let a reset come after the next call.
  EXPECT_LT(workers_started, 10);
  EXPECT_EQ(workers_ended.load(), workers_started.load());
}

TEST_F(LptStrobeTest, AThreadThatCannotStartWritesNothingAndReleasesTheLibrary) {
  constexpr char no_worker[] = "Could not start the pulse: no memory or thread for it. Nothing was written.";
  {
    ThreadStarter refusing(refuse_thread);
    const std::vector<const mxArray*> pulses[] = {
        {scalar(888), scalar(5), scalar(1)},
        {scalar(888), scalar(5), scalar(1), scalar(3)},
    };
    for (const auto& inputs : pulses) {
      // Against the recorded driver (nothing written), then against the spare
      // one (no reference kept).
      for (const char* io_lib : {full_driver, spare_driver}) {
        SCOPED_TRACE(io_lib);
        driver.clear();
        use_driver(io_lib);
        const CallResult result = call(0, inputs);
        EXPECT_TRUE(result.failed);
        EXPECT_EQ(result.message, no_worker);
        EXPECT_EQ(result.identifier, "lptStrobe:noWorker");
        EXPECT_EQ(result.unfreed, 0);
        EXPECT_TRUE(driver.writes().empty());
        EXPECT_FALSE(library_loaded(spare_driver));
      }
    }
  }
  // The next call works.
  use_driver(full_driver);
  strobe({scalar(888), scalar(6), scalar(1)});
  finished_record({{888, 6}, {888, 0}});
}

TEST_F(LptStrobeTest, ACallNeedsNoNewThreadWhileAWorkerIsIdle) {
  strobe({scalar(888), scalar(1), scalar(0)});
  std::this_thread::sleep_for(milliseconds(50));  // its worker is idle now
  ThreadStarter refusing(refuse_thread);
  strobe({scalar(888), scalar(2), scalar(200)});
  // With its one worker busy, the next pulse would need a thread: refused.
  EXPECT_EQ(call(0, {scalar(888), scalar(3), scalar(1)}).message,
            "Could not start the pulse: no memory or thread for it. Nothing was written.");
  finished_record({{888, 1}, {888, 0}, {888, 2}, {888, 0}});
}

// ThreadSanitizer rereads the process's mappings at every dlopen, one per
// call: there a tenth of the pulses keeps the run to seconds.
#ifdef __SANITIZE_THREAD__
constexpr int overlapping_pulses = 1000;
#else
constexpr int overlapping_pulses = 10000;
#endif

TEST_F(LptStrobeTest, TenThousandOverlappingPulsesResetAsTheLastWrittenRuleSays) {
  constexpr int pulses = overlapping_pulses;
  // Each value has its own duration, so a reset can be matched with a pulse
  // of the value it follows.
  auto duration_of = [](int value) { return value % 4; };
  std::vector<recorded_write> writes;
  {
    ThreadStarter counted(start_counted_thread);
    DriverRecorder spare(spare_driver);
    spare.clear();
    use_driver(spare_driver);
    for (int i = 0; i < pulses; ++i) {
      const int value = 1 + i % 255;  // never 0, so every 0 written is a reset
      strobe({scalar(888), scalar(value), scalar(duration_of(value)), scalar(i % 7 == 0 ? 1 : 0)});
    }
    run_exit_handler();
    EXPECT_EQ(workers_ended.load(), workers_started.load());
    writes = spare.writes();
  }
  EXPECT_FALSE(library_loaded(spare_driver));  // every pulse's reference released
  EXPECT_TRUE(driver.writes().empty());

  std::map<std::uint16_t, std::vector<std::int64_t>> value_written_at;
  std::map<std::uint16_t, std::size_t> resets_of;
  int values = 0;
  for (std::size_t i = 0; i < writes.size(); ++i) {
    const recorded_write& w = writes[i];
    ASSERT_EQ(w.address, 888);
    if (w.value != 0) {
      ++values;
      value_written_at[w.value].push_back(w.time_ns);
      continue;
    }
    // A reset only while the last value written is its pulse's: right after
    // a value, never after another reset.
    ASSERT_GT(i, 0u);
    const std::uint16_t last = writes[i - 1].value;
    ASSERT_NE(last, 0) << "reset " << i << " came when 0 was the last value written";
    // ... and only by a pulse of that value whose duration has passed.
    const std::int64_t due_ns = duration_of(last) * 1000000LL;
    std::size_t due = 0;
    for (std::int64_t at : value_written_at[last]) due += at + due_ns <= w.time_ns;
    ASSERT_LT(resets_of[last]++, due) << "reset " << i << " of value " << last << " came early";
  }
  EXPECT_EQ(values, pulses);  // every value written once
  // The last pulse's reset, and no other, is left when the calls stop.
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes.back().value, 0);
}

TEST_F(LptStrobeTest, PendingPulsesWriteAndReleaseThroughTheLibraryTheyStartedWith) {
  constexpr int pulses = 100;
  const char* const library_of[] = {full_driver, spare_driver};
  {
    DriverRecorder spare(spare_driver);
    spare.clear();
    for (int i = 0; i < pulses; ++i) {
      use_driver(library_of[i % 2]);
      strobe({scalar(1000 + i), scalar(1 + i), scalar(50), scalar(i % 3)});
    }
    run_exit_handler();
    const DriverRecorder* recorder_of[] = {&driver, &spare};
    std::vector<int> values_seen(pulses, 0);
    int resets = 0;
    for (int library = 0; library < 2; ++library) {
      SCOPED_TRACE(library_of[library]);
      for (const recorded_write& w : recorder_of[library]->writes()) {
        const int pulse = w.address - 1000;
        ASSERT_TRUE(pulse >= 0 && pulse < pulses) << w.address;
        EXPECT_EQ(pulse % 2, library) << "pulse " << pulse << " wrote through the other library";
        if (w.value == 0) {
          ++resets;
        } else {
          EXPECT_EQ(w.value, 1 + pulse);
          ++values_seen[pulse];
        }
      }
    }
    EXPECT_EQ(values_seen, std::vector<int>(pulses, 1));
    EXPECT_GE(resets, 1);  // the last value's pulse resets
  }
  EXPECT_FALSE(library_loaded(spare_driver));
}

TEST_F(LptStrobeTest, ReportsEachBindingFailureAndStartsNoPulse) {
  expect_binding_failures({scalar(888), scalar(1)}, 0, "lptStrobe", port::load_failed_check_io_lib);
  run_exit_handler();
}

TEST_F(LptStrobeTest, RejectsWrongArgumentsBeforeLoadingAnything) {
  const char* count_message = "Two or three or four input arguments required";
  const char* not_finite_address = "The port address must be a finite number, not NaN or Inf.";
  const char* address_out_of_range = "The port address must be from 0 to 65535.";
  const char* not_finite_duration = "The duration must be a finite number, not NaN or Inf.";
  const char* not_finite_delay = "The delay must be a finite number, not NaN or Inf.";
  const std::vector<rejected_call> refused = {
      {"NaN address", {scalar(nan), scalar(1)}, 0, not_finite_address, "lptStrobe:inputNotFinite"},
      {"infinite address", {scalar(inf), scalar(1), scalar(10)}, 0, not_finite_address, "lptStrobe:inputNotFinite"},
      {"minus infinite address", {scalar(-inf), scalar(1)}, 0, not_finite_address, "lptStrobe:inputNotFinite"},
      {"address 1e300", {scalar(1e300), scalar(7)}, 0, address_out_of_range, "lptStrobe:addressOutOfRange"},
      {"address -65536", {scalar(-65536), scalar(6), scalar(10)}, 0, address_out_of_range, "lptStrobe:addressOutOfRange"},
      {"address 65536", {scalar(65536), scalar(5)}, 0, address_out_of_range, "lptStrobe:addressOutOfRange"},
      {"NaN duration", {scalar(888), scalar(1), scalar(nan)}, 0, not_finite_duration, "lptStrobe:inputNotFinite"},
      {"infinite duration", {scalar(888), scalar(1), scalar(inf)}, 0, not_finite_duration, "lptStrobe:inputNotFinite"},
      {"minus infinite duration", {scalar(888), scalar(1), scalar(-inf), scalar(0)}, 0, not_finite_duration, "lptStrobe:inputNotFinite"},
      {"NaN single duration", {scalar(888), scalar(1), numeric_array(mxSINGLE_CLASS, {1, 1}, {nan})}, 0,
       not_finite_duration, "lptStrobe:inputNotFinite"},
      {"NaN delay", {scalar(888), scalar(1), scalar(10), scalar(nan)}, 0, not_finite_delay, "lptStrobe:inputNotFinite"},
      {"infinite delay", {scalar(888), scalar(1), scalar(10), scalar(inf)}, 0, not_finite_delay, "lptStrobe:inputNotFinite"},
      {"one input", {scalar(888)}, 0, count_message, "lptStrobe:inputCount"},
      {"five inputs", {scalar(888), scalar(1), scalar(10), scalar(0), scalar(0)}, 0, count_message, "lptStrobe:inputCount"},
      {"inputs before outputs", {scalar(888)}, 1, count_message, "lptStrobe:inputCount"},
      {"an output", {scalar(888), scalar(1)}, 1, "No output argument allowed", "lptStrobe:outputCount"},
      {"empty address", {empty(), scalar(1)}, 0, "The port address must be a non-empty real numeric array.", "lptStrobe:inputNotNumeric"},
      {"text value", {scalar(888), text("a")}, 0, "The value must be a non-empty real numeric array.", "lptStrobe:inputNotNumeric"},
      {"empty duration", {scalar(888), scalar(1), empty()}, 0, "The duration must be a non-empty real numeric array.", "lptStrobe:inputNotNumeric"},
      {"complex delay", {scalar(888), scalar(1), scalar(10), complex_array({1, 1})}, 0,
       "The delay must be a non-empty real numeric array.", "lptStrobe:inputNotNumeric"},
  };
  expect_rejected(refused);
  // Before loading: the same messages with no IO_LIB at all.
  clear_globals();
  for (const rejected_call& c : refused) {
    SCOPED_TRACE(c.what);
    const CallResult result = call(c.nlhs, c.inputs);
    EXPECT_EQ(result.message, c.message);
    EXPECT_TRUE(result.warnings.empty());
  }
}

#ifndef _WIN32
// Runs `scenario` in a child process and gives its exit status; -1 when it
// has not ended within `limit` (it is then killed), so that a hang fails the
// test instead of stalling it.
int exit_status_in_child(const std::function<int()>& scenario, std::chrono::seconds limit) {
  std::fflush(nullptr);  // or the child's copy of the buffers is written twice
  const pid_t child = fork();
  if (child == 0) _exit(scenario());
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Whether this process may put a thread under SCHED_FIFO, asked of a thread
// of its own.
bool realtime_allowed() {
  bool allowed = false;
  std::thread([&allowed] {
    sched_param parameters{};
    parameters.sched_priority = 1;
    allowed = pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters) == 0;
  }).join();
  return allowed;
}

TEST_F(LptStrobeTest, WorkersWriteUnderRealTimeSchedulingWhereAllowedUnlessSwitchedOff) {
  const bool allowed = realtime_allowed();
  for (const char* setting : {"1", "0"}) {
    SCOPED_TRACE(setting);
    setenv("LPTSTROBE_PRIORITY", setting, 1);
    driver.clear();
    strobe({scalar(888), scalar(4), scalar(1), scalar(1)});
    const auto writes = finished_record({{888, 4}, {888, 0}});  // both written by the worker
    for (const recorded_write& w : writes) EXPECT_EQ(w.realtime, allowed && *setting == '1');
  }
  unsetenv("LPTSTROBE_PRIORITY");
}

// A host that unloads the module without running its exit handler leaves the
// pulses to the writer's static destructor, which runs while the host's
// loader holds its lock: pulses due within the limit are waited for, longer
// ones are ended with the resets the last-written rule calls for, every
// library reference is given back, and the unloading returns.
TEST(PulseWriterUnload, EndsPendingPulsesWithoutTheExitHandlerAndReturns) {
  struct pulse {
    const char* driver;
    std::uint16_t address;
    std::uint8_t value;
    std::int32_t duration_ms, delay_ms;
  };
  struct unload_case {
    const char* what;
    std::vector<pulse> pulses;
    std::vector<expected_write> record;  // on the full driver
  };
  const unload_case cases[] = {
      {"a long pulse, reset at once", {{full_driver, 888, 9, 60000, 0}}, {{888, 9}, {888, 0}}},
      {"a long pulse whose value a short one replaced: no reset, the short one waited for",
       {{full_driver, 888, 5, 60000, 0}, {full_driver, 890, 6, 300, 0}},
       {{888, 5}, {890, 6}, {890, 0}}},
      {"a pulse in its long delay writes nothing; one on the spare driver is waited for",
       {{full_driver, 892, 7, 10, 60000}, {spare_driver, 888, 3, 200, 50}},
       {}},
  };
  enum failure { NONE, NOT_STARTED, DLCLOSE_FAILED, WRITER_STILL_LOADED, REFERENCE_KEPT, WRONG_WRITES };
  for (const unload_case& c : cases) {
    SCOPED_TRACE(c.what);
    const int status = exit_status_in_child(
        [&c] {
          DriverRecorder driver(full_driver);
          driver.clear();
          void* writer = dlopen(PULSE_WRITER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
          auto start = reinterpret_cast<bool (*)(const char*, std::uint16_t, std::uint8_t, std::int32_t, std::int32_t)>(
              writer ? dlsym(writer, "start_test_pulse") : nullptr);
          if (!start) return NOT_STARTED;
          for (const pulse& p : c.pulses)
            if (!start(p.driver, p.address, p.value, p.duration_ms, p.delay_ms)) return NOT_STARTED;
          if (dlclose(writer) != 0) return DLCLOSE_FAILED;
          if (library_loaded(PULSE_WRITER_LIBRARY)) return WRITER_STILL_LOADED;  // its destructor never ran
          if (library_loaded(spare_driver)) return REFERENCE_KEPT;
          const auto writes = driver.writes();
          bool same = writes.size() == c.record.size();
          for (std::size_t i = 0; same && i < writes.size(); ++i)
            same = writes[i].address == c.record[i].address && writes[i].value == c.record[i].value;
          return same ? NONE : WRONG_WRITES;
        },
        std::chrono::seconds(60));
    EXPECT_NE(status, -1) << "unloading hung";
    EXPECT_EQ(status, NONE);
  }
}
#endif

#ifdef _WIN32
// Windows unloads a module under its loader's lock, which every thread needs
// to end. A host that unloads the writer without running its exit handler
// gets its FreeLibrary back at once with a pulse pending; the pulse still
// ends on time, through the module its worker keeps loaded, and the module
// goes once that worker has left.
TEST(PulseWriterUnload, ReturnsAtOnceWithAPulsePendingWhichEndsOnTime) {
  DriverRecorder driver(full_driver);
  driver.clear();
  HMODULE writer = LoadLibraryA(PULSE_WRITER_LIBRARY);
  ASSERT_NE(writer, nullptr);
  auto start = reinterpret_cast<bool (*)(const char*, std::uint16_t, std::uint8_t, std::int32_t, std::int32_t)>(
      port_platform::find_entry(writer, "start_test_pulse"));
  ASSERT_NE(start, nullptr);
  ASSERT_TRUE(start(full_driver, 888, 9, 300, 0));
  // On a thread of its own: a deadlock under the loader's lock ends the
  // process (ExitProcess would wait for that lock too) instead of hanging it.
  auto returned = std::make_shared<std::atomic<bool>>(false);
  std::thread([writer, returned] {
    FreeLibrary(writer);
    *returned = true;
  }).detach();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!*returned && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(10));
  if (!*returned) {
    std::fprintf(stderr, "FreeLibrary of the pulse writer hangs under the loader's lock\n");
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), 1);
  }
  // The worker ends the pulse, idles, then leaves and takes the module with it.
  while (library_loaded(PULSE_WRITER_LIBRARY) && std::chrono::steady_clock::now() < deadline + std::chrono::seconds(10))
    std::this_thread::sleep_for(milliseconds(10));
  EXPECT_FALSE(library_loaded(PULSE_WRITER_LIBRARY));
  const auto writes = driver.writes();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].value, 9);
  EXPECT_EQ(writes[1].value, 0);
  EXPECT_GE(gap_ms(writes, 0, 1), 300.0);
}
#endif

TEST(PulseMilliseconds, TruncatesAndHoldsToTheSleepableRange) {
  struct case_ {
    double input;
    std::int32_t expected;
  };
  const case_ cases[] = {
      {10, 10}, {2.9, 2}, {0, 0}, {-0.5, 0}, {-5, 0},
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {1e12, std::numeric_limits<std::int32_t>::max()},
      {std::numeric_limits<double>::infinity(), std::numeric_limits<std::int32_t>::max()},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(port::milliseconds(c.input), c.expected);
  }
  reset();
}

}  // namespace
