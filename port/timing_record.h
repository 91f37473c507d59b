// The pulse writer's record of every pulse on the monotonic clock: when its
// value and its reset were due and when they were written, and what became
// of the reset. It keeps the latest `capacity` pulses and counts for the
// whole session; it collects what the next call is to warn about; and it
// summarises itself into the timing report. Host-free: each host presents
// the summary and the notes in its own way. Not locked: the pulse writer
// calls it under its own lock.
#ifndef PORT_TIMING_RECORD_H
#define PORT_TIMING_RECORD_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "port/platform.h"

namespace port {

// A write later than this after it was due is late, until the user sets
// another threshold.
inline constexpr std::chrono::milliseconds default_late_threshold{1};

using pulse_time = port_platform::pulse_clock::time_point;

// What became of a pulse's reset.
enum class reset_fate : std::uint8_t { pending, written, suppressed, lost, ended_early };

struct pulse_entry {
  std::uint64_t number;  // from 1, for the whole session
  std::uint16_t address;
  std::uint8_t value;
  bool delayed;
  bool value_lost;
  bool realtime;  // the worker that served it ran at real-time priority
  pulse_time value_due, value_written, reset_due, reset_written;
  reset_fate fate;
  // For a suppressed reset: the write that came since, which the
  // last-written rule leaves on the port.
  std::uint64_t suppressed_by;
  std::uint16_t suppressor_address;
  std::uint8_t suppressor_value;
  pulse_time suppressor_time;
};

struct timing_counts {
  std::uint64_t pulses = 0, delayed_values = 0, values_lost = 0;
  std::uint64_t resets_written = 0, resets_suppressed = 0, resets_lost = 0;
  std::uint64_t realtime_pulses = 0;  // served by a worker at real-time priority
};

// What the next call warns about: of each kind the first event since the
// last call, and how many there were.
struct timing_notes {
  std::uint64_t late_count = 0, suppressed_count = 0, lost_count = 0;
  pulse_entry late{}, suppressed{}, lost{};
  bool late_is_reset = false, lost_is_reset = false;
  char lost_reason[512] = "";  // the driver's own, when it gives one (a worker fills it: no allocation)
  bool not_realtime = false;  // given once per session
};

// The report's figures, over the pulses kept since the last clear.
struct timing_summary {
  timing_counts counts, session;
  std::vector<double> value_lateness_ms, reset_lateness_ms;  // delayed values; written resets
  double threshold_ms;
  struct late_write {
    std::uint64_t pulse;
    std::uint16_t address;
    std::uint8_t value;
    bool reset;
    double late_ms;
  };
  std::vector<late_write> late;  // later than the threshold, in pulse order
  double since_s;                // when the record began or was last cleared, on the monotonic clock
  // Each pulse kept, in pulse order, with when its value and its reset were
  // written, in seconds on the same clock: NaN for a write not (yet) made,
  // lost, suppressed or ended early.
  struct pulse_times {
    std::uint64_t pulse;
    std::uint16_t address;
    std::uint8_t value;
    double value_s, reset_s;
  };
  std::vector<pulse_times> pulses;
};

// p-th quantile (0 < p <= 1) by the nearest rank: the smallest element with
// at least p of all at or below it; NaN when there is none.
double nearest_rank(std::vector<double> values, double p);

class timing_record {
 public:
  static constexpr std::size_t default_capacity = 100000;
  explicit timing_record(std::size_t capacity = default_capacity) : capacity_(capacity) {}

  // A new pulse; returns its number, or 0 while not recording (then every
  // call for it records nothing). Allocates (may throw std::bad_alloc)
  // until the record is full, so only the host's thread calls it.
  std::uint64_t pulse_started(std::uint16_t address, std::uint8_t value, bool delayed, pulse_time value_due);
  // The worker's attempt at real-time priority; `wanted` false: the user
  // switched it off, which is no cause for a warning.
  void worker_priority(bool wanted, bool got);
  void value_written(std::uint64_t pulse, pulse_time at, bool lost, pulse_time reset_due);
  void reset_written(std::uint64_t pulse, pulse_time at, bool lost);
  // `by`: the latest write, which the last-written rule leaves on the port.
  void reset_suppressed(std::uint64_t pulse, pulse_time at, std::uint64_t by, std::uint16_t by_address,
                        std::uint8_t by_value, pulse_time by_time);
  void ended_early(std::uint64_t pulse);
  // The driver's reason for the first lost write since the last call.
  bool wants_lost_reason() const { return notes_.lost_count == 1 && notes_.lost_reason[0] == '\0'; }
  char* lost_reason() { return notes_.lost_reason; }
  static constexpr std::size_t lost_reason_capacity = sizeof(timing_notes::lost_reason);
  // The worker that serves the pulse, at real-time priority or not.
  void served(std::uint64_t pulse, bool realtime);

  // Values or resets written later than this after they were due are late.
  void set_threshold(std::chrono::nanoseconds threshold) { threshold_ = threshold; }
  std::chrono::nanoseconds threshold() const { return threshold_; }

  timing_notes take_notes();
  timing_summary summary() const;
  // Forgets the pulses kept and the counts since the last clear; the
  // session's counts stay.
  void clear(pulse_time now);
  // A new session: everything but the threshold is forgotten.
  void start_session();
  // Off, pulses are not recorded: the benchmark's reference for what
  // recording costs.
  void set_recording(bool on) { recording_ = on; }

 private:
  pulse_entry* find(std::uint64_t pulse);
  void note_late(const pulse_entry& entry, bool reset, std::chrono::nanoseconds late);

  std::size_t capacity_;
  std::vector<pulse_entry> entries_;  // a ring once full: pulse n at (n - 1) % capacity
  std::uint64_t next_ = 1;
  std::uint64_t first_kept_ = 1;  // the first pulse since the last clear
  timing_counts counts_, session_;
  std::chrono::nanoseconds threshold_ = default_late_threshold;
  timing_notes notes_;
  bool realtime_refusal_told_ = false;
  pulse_time since_{};
  bool recording_ = true;
};

// The warning texts for the notes (identifier, message), in the order given.
struct timing_warning {
  const char* identifier;
  std::string message;
};
std::vector<timing_warning> timing_warnings(const timing_notes& notes, double threshold_ms);

}  // namespace port

#endif
