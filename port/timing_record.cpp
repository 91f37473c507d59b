/*
 * Keeps the figures of recent pulses in a ring and turns notable events into warnings.
 * pulse_started hands out consecutive numbers, and later calls find a pulse's entry by its number;
 * a pulse whose slot has been reused is still counted but its details are dropped. Each count goes
 * into two sets, one that clear empties and one that lasts the session. Notes keep the first event
 * of a kind and how many there were, until take_notes empties them. Nothing here locks: pulse.cpp
 * calls the record with its own lock held.
 */
#include "port/timing_record.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace port {
namespace {

using port_platform::clock_seconds;

double ms(std::chrono::nanoseconds d) { return d.count() / 1e6; }

std::string pulse_name(const pulse_entry& e) {
  char text[96];
  std::snprintf(text, sizeof text, "pulse %llu (%u on port %u)", static_cast<unsigned long long>(e.number),
                static_cast<unsigned>(e.value), static_cast<unsigned>(e.address));
  return text;
}

// The warning tells the first event in full, so a count of 3 adds "2 more" and a count of 1 adds
// nothing.
std::string more(std::uint64_t count, const char* what) {
  if (count <= 1) return "";
  return " " + std::to_string(count - 1) + " more " + what + " since the previous call.";
}

}  // namespace

// Takes a copy because nth_element reorders it. Of four values, p = 0.5 gives rank 2, so index 1,
// the second smallest; p = 0 is raised to rank 1, the smallest. No values give NaN.
double nearest_rank(std::vector<double> values, double p) {
  if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
  const std::size_t rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size())));
  const std::size_t index = std::min(values.size(), std::max<std::size_t>(rank, 1)) - 1;
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index), values.end());
  return values[index];
}

std::uint64_t timing_record::pulse_started(std::uint16_t address, std::uint8_t value, bool delayed,
                                           pulse_time value_due) {
  // The 0 marks the pulse as unrecorded for its whole life: later calls that carry it return at
  // once.
  if (!recording_) return 0;
  const pulse_entry entry{next_, address, value, delayed, false, false, value_due, {}, {}, {},
                          reset_fate::pending, 0, 0, 0, {}};
  // Pulse n belongs in slot (n - 1) % capacity_: with a capacity of 3, pulse 4 replaces pulse 1 in
  // slot 0. Should push_back throw, neither the counts nor next_ have changed, so no number is
  // spent.
  if (entries_.size() < capacity_)
    entries_.push_back(entry);
  else
    entries_[(next_ - 1) % capacity_] = entry;
  for (timing_counts* c : {&counts_, &session_}) {
    ++c->pulses;
    c->delayed_values += delayed;
  }
  return next_++;
}

void timing_record::served(std::uint64_t pulse, bool realtime) {
  if (pulse == 0) return;  // not recorded
  if (realtime)
    for (timing_counts* c : {&counts_, &session_}) ++c->realtime_pulses;
  if (pulse_entry* entry = find(pulse)) entry->realtime = realtime;
}

// The slot may by now belong to a later pulse, so the number is compared: with a capacity of 3,
// asking for pulse 1 after pulse 4 has started gives null. Use the pointer at once, since a
// growing ring moves its entries.
pulse_entry* timing_record::find(std::uint64_t pulse) {
  if (pulse == 0 || entries_.empty()) return nullptr;
  pulse_entry& entry = entries_[(pulse - 1) % capacity_];
  return entry.number == pulse ? &entry : nullptr;
}

// Noted once only: realtime_refusal_told_ stays set when take_notes empties the notes.
void timing_record::worker_priority(bool wanted, bool got) {
  if (wanted && !got && !realtime_refusal_told_) {
    realtime_refusal_told_ = true;
    notes_.not_realtime = true;
  }
}

void timing_record::note_late(const pulse_entry& entry, bool reset, std::chrono::nanoseconds late) {
  if (late <= threshold_) return;
  // The first late write is copied whole, as its slot in the ring may be reused before the notes
  // are taken.
  if (notes_.late_count++ == 0) {
    notes_.late = entry;
    notes_.late_is_reset = reset;
  }
}

void timing_record::value_written(std::uint64_t pulse, pulse_time at, bool lost, pulse_time reset_due) {
  if (pulse == 0) return;  // not recorded
  pulse_entry* entry = find(pulse);
  // Counted before the entry is checked, so the loss is not missed when the slot has been reused.
  if (lost)
    for (timing_counts* c : {&counts_, &session_}) ++c->values_lost;
  if (!entry) return;
  entry->value_written = at;
  entry->reset_due = reset_due;
  entry->value_lost = lost;
  // Only a delayed value's loss is noted: start_pulse reports the loss of one written at once to
  // its caller.
  if (lost && entry->delayed && notes_.lost_count++ == 0) {
    notes_.lost = *entry;
    notes_.lost_is_reset = false;
  }
  if (!lost && entry->delayed) note_late(*entry, false, at - entry->value_due);
}

void timing_record::reset_written(std::uint64_t pulse, pulse_time at, bool lost) {
  if (pulse == 0) return;  // not recorded
  for (timing_counts* c : {&counts_, &session_}) ++(lost ? c->resets_lost : c->resets_written);
  pulse_entry* entry = find(pulse);
  if (!entry) return;
  entry->reset_written = at;
  entry->fate = lost ? reset_fate::lost : reset_fate::written;
  if (lost) {
    if (notes_.lost_count++ == 0) {
      notes_.lost = *entry;
      notes_.lost_is_reset = true;
    }
    // A lost reset is not judged for lateness as well.
    return;
  }
  note_late(*entry, true, at - entry->reset_due);
}

void timing_record::reset_suppressed(std::uint64_t pulse, pulse_time at, std::uint64_t by, std::uint16_t by_address,
                                     std::uint8_t by_value, pulse_time by_time) {
  if (pulse == 0) return;  // not recorded
  for (timing_counts* c : {&counts_, &session_}) ++c->resets_suppressed;
  pulse_entry* entry = find(pulse);
  if (!entry) return;
  // This is when the reset was given up, not a write; summary shows a reset time only for the fate
  // `written`.
  entry->reset_written = at;
  entry->fate = reset_fate::suppressed;
  entry->suppressed_by = by;
  entry->suppressor_address = by_address;
  entry->suppressor_value = by_value;
  entry->suppressor_time = by_time;
  if (notes_.suppressed_count++ == 0) notes_.suppressed = *entry;
}

// Touches neither counts nor notes; end_pulses passes such pulses to its own report.
void timing_record::ended_early(std::uint64_t pulse) {
  if (pulse == 0) return;  // not recorded
  if (pulse_entry* entry = find(pulse)) entry->fate = reset_fate::ended_early;
}

timing_notes timing_record::take_notes() {
  const timing_notes taken = notes_;
  notes_ = timing_notes{};
  return taken;
}

timing_summary timing_record::summary() const {
  constexpr double not_written = std::numeric_limits<double>::quiet_NaN();
  timing_summary s{counts_, session_, {}, {}, ms(threshold_), {}, clock_seconds(since_), {}};
  // The kept pulses in the order they started.
  const std::uint64_t oldest = std::max<std::uint64_t>(first_kept_, next_ > capacity_ ? next_ - capacity_ : 1);
  // With a capacity of 100 and next_ at 251, this runs from 151 to 250; after a clear at 200 it
  // starts at 200 instead. Right after a clear it does not run at all.
  for (std::uint64_t n = oldest; n < next_; ++n) {
    const pulse_entry& e = entries_[(n - 1) % capacity_];
    // A time still at its default means that the value has not been written yet, as during a
    // delay.
    const bool value_written = !e.value_lost && e.value_written != pulse_time{};
    s.pulses.push_back({e.number, e.address, e.value, value_written ? clock_seconds(e.value_written) : not_written,
                        e.fate == reset_fate::written ? clock_seconds(e.reset_written) : not_written});
    if (e.delayed && value_written) {
      const double late = ms(e.value_written - e.value_due);
      s.value_lateness_ms.push_back(late);
      // Judged by the threshold in force now, whereas note_late used the one in force at the
      // write, so the two can differ.
      if (late > s.threshold_ms) s.late.push_back({e.number, e.address, e.value, false, late});
    }
    if (e.fate == reset_fate::written) {
      const double late = ms(e.reset_written - e.reset_due);
      s.reset_lateness_ms.push_back(late);
      if (late > s.threshold_ms) s.late.push_back({e.number, e.address, e.value, true, late});
    }
  }
  return s;
}

void timing_record::start_session() {
  // The assignment below replaces every member, so the threshold is carried across it. Numbering
  // starts again too, which is why end_pulses joins its workers first: an old pulse's number could
  // otherwise match a new entry.
  const std::chrono::nanoseconds threshold = threshold_;
  *this = timing_record(capacity_);
  threshold_ = threshold;
}

void timing_record::clear(pulse_time now) {
  // The ring keeps its entries and the numbers run on, since pending pulses still look theirs up
  // and slots are derived from numbers. A reset written after the clear counts in the new figures
  // even if its pulse started before.
  first_kept_ = next_;
  counts_ = timing_counts{};
  since_ = now;
}

// Works on copied notes alone, so take_timing_warnings can call it after releasing the lock.
std::vector<timing_warning> timing_warnings(const timing_notes& notes, double threshold_ms) {
  std::vector<timing_warning> warnings;
  char text[512];
  if (notes.late_count > 0) {
    const pulse_entry& e = notes.late;
    const pulse_time due = notes.late_is_reset ? e.reset_due : e.value_due;
    const pulse_time written = notes.late_is_reset ? e.reset_written : e.value_written;
    std::snprintf(text, sizeof text, "The %s of %s was written %.3f ms after it was due at %.6f s (threshold %g ms).",
                  notes.late_is_reset ? "reset" : "delayed value", pulse_name(e).c_str(), ms(written - due),
                  clock_seconds(due), threshold_ms);
    // Adding the string copies `text`, so the next warning can reuse the buffer.
    warnings.push_back({"lptStrobe:lateWrite", text + more(notes.late_count, "late writes")});
  }
  if (notes.suppressed_count > 0) {
    const pulse_entry& e = notes.suppressed;
    std::snprintf(text, sizeof text,
                  "The reset of %s, due at %.6f s, was not written: pulse %llu wrote %u on port %u at %.6f s, "
                  "after that pulse's value, and the last-written rule leaves the port to it.",
                  pulse_name(e).c_str(), clock_seconds(e.reset_due), static_cast<unsigned long long>(e.suppressed_by),
                  static_cast<unsigned>(e.suppressor_value), static_cast<unsigned>(e.suppressor_address),
                  clock_seconds(e.suppressor_time));
    warnings.push_back({"lptStrobe:resetSuppressed", text + more(notes.suppressed_count, "resets suppressed")});
  }
  if (notes.lost_count > 0) {
    const pulse_entry& e = notes.lost;
    std::snprintf(text, sizeof text, "The %s of %s was lost: the port driver could not write it. ",
                  notes.lost_is_reset ? "reset" : "delayed value", pulse_name(e).c_str());
    warnings.push_back({"lptStrobe:writeLost",
                        text + (notes.lost_reason[0] ? std::string(notes.lost_reason) : std::string("The driver gives no reason.")) +
                            more(notes.lost_count, "writes lost")});
  }
  if (notes.not_realtime)
    warnings.push_back(
        {"lptStrobe:notRealtime",
         "The pulse workers could not get real-time priority, so their writes may come late on a busy machine. "
         "To grant it, add the line \"@lab - rtprio 50\" to /etc/security/limits.d/90-lab-rtprio.conf, put the "
         "users in the group lab and log in again (triggers.md in the docs, Setting up a Linux lab PC)."});
  return warnings;
}

}  // namespace port
