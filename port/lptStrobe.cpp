// lptStrobe(address, value[, duration[, delay]]): puts a byte on a port and
// sets the port back to 0 after `duration` ms (default 10), optionally after
// `delay` ms (default 0), without making the host wait.
#include <algorithm>
#include <cstring>

#include "host/port_mex.h"
#include "port/pulse.h"
#include "port/strobe.h"

namespace {

constexpr char module_name[] = "lptStrobe";
constexpr char ended_early_id[] = "lptStrobe:pulseEndedEarly";

// Names a pulse that unloading ended early, since its trigger was cut.
void warn_ended_early(const port::ended_pulse& pulse) noexcept {
  char message[256];
  port::describe_ended_pulse(pulse, message, sizeof message);
  port_host::warn_outside_call(ended_early_id, message);
}

// Runs before the host unloads the module: pulses end no later than the
// wait limit. A host may keep the module's code and call it again, so the
// writer opens again afterwards.
void end_pending_pulses() noexcept { port::end_pulses(warn_ended_early, port::after_end::reopen); }

mxArray* column(const std::vector<double>& values) {
  mxArray* array = mxCreateDoubleMatrix(static_cast<mwSize>(values.size()), 1, mxREAL);
  if (!values.empty()) std::copy(values.begin(), values.end(), mxGetPr(array));
  return array;
}

void set(mxArray* record, const char* field, mxArray* value) { mxSetField(record, 0, field, value); }
void set(mxArray* record, const char* field, double value) { set(record, field, mxCreateDoubleScalar(value)); }

mxArray* counts_struct(const port::timing_counts& c) {
  const char* fields[] = {"pulses", "delayedValues", "valuesLost", "resetsWritten", "resetsSuppressed",
                          "resetsLost", "realtimePulses"};
  mxArray* counts = mxCreateStructMatrix(1, 1, 7, fields);
  set(counts, "pulses", static_cast<double>(c.pulses));
  set(counts, "delayedValues", static_cast<double>(c.delayed_values));
  set(counts, "valuesLost", static_cast<double>(c.values_lost));
  set(counts, "resetsWritten", static_cast<double>(c.resets_written));
  set(counts, "resetsSuppressed", static_cast<double>(c.resets_suppressed));
  set(counts, "resetsLost", static_cast<double>(c.resets_lost));
  set(counts, "realtimePulses", static_cast<double>(c.realtime_pulses));
  return counts;
}

// Each pulse kept, as a struct of columns: pulse, port, value, valueS, resetS.
mxArray* pulses_struct(const std::vector<port::timing_summary::pulse_times>& pulses) {
  const char* fields[] = {"pulse", "port", "value", "valueS", "resetS"};
  mxArray* columns = mxCreateStructMatrix(1, 1, 5, fields);
  const auto rows = static_cast<mwSize>(pulses.size());
  double* cells[5];
  for (int k = 0; k < 5; ++k) {
    mxArray* column = mxCreateDoubleMatrix(rows, 1, mxREAL);
    cells[k] = mxGetPr(column);
    set(columns, fields[k], column);
  }
  for (mwSize i = 0; i < rows; ++i) {
    const auto& p = pulses[i];
    cells[0][i] = static_cast<double>(p.pulse);
    cells[1][i] = p.address;
    cells[2][i] = p.value;
    cells[3][i] = p.value_s;
    cells[4][i] = p.reset_s;
  }
  return columns;
}

// The record as lptTimingReport reads it: the counts since the last clear
// and for the session, each lateness in ms, the late writes as rows
// [pulse port value isReset lateMs], and each pulse's write times.
mxArray* timing_struct(const port::timing_summary& s) {
  const char* fields[] = {"counts", "session", "valueLatenessMs", "resetLatenessMs", "thresholdMs", "late",
                          "sinceS", "pulses"};
  mxArray* record = mxCreateStructMatrix(1, 1, 8, fields);
  set(record, "counts", counts_struct(s.counts));
  set(record, "session", counts_struct(s.session));
  set(record, "valueLatenessMs", column(s.value_lateness_ms));
  set(record, "resetLatenessMs", column(s.reset_lateness_ms));
  set(record, "thresholdMs", s.threshold_ms);
  mxArray* late = mxCreateDoubleMatrix(static_cast<mwSize>(s.late.size()), 5, mxREAL);
  double* cell = mxGetPr(late);
  const std::size_t rows = s.late.size();
  for (std::size_t i = 0; i < rows; ++i) {
    const auto& w = s.late[i];
    const double row[] = {static_cast<double>(w.pulse), static_cast<double>(w.address), static_cast<double>(w.value),
                          w.reset ? 1.0 : 0.0, w.late_ms};
    for (std::size_t k = 0; k < 5; ++k) cell[k * rows + i] = row[k];
  }
  set(record, "late", late);
  set(record, "sinceS", s.since_s);
  set(record, "pulses", pulses_struct(s.pulses));
  return record;
}

constexpr port::refusal timing_usage{
    ":timingUsage",
    "Use lptStrobe('timing'), lptStrobe('timing', 'reset') or lptStrobe('timing', 'threshold', ms); "
    "lptTimingReport presents the record."};

// The text whole: a NUL and more is another text, as for mixdraw's words.
bool is_word(const mxArray* input, const char* word) {
  char text[16];
  return mxIsChar(input) && mxGetNumberOfElements(input) == std::strlen(word) &&
         mxGetString(input, text, sizeof text) == 0 && std::strcmp(text, word) == 0;
}

// lptStrobe('timing'): the record; ('timing', 'reset'): clears it;
// ('timing', 'threshold', ms): sets the lateness above which a write is late.
void timing_call(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (nrhs == 1 && nlhs <= 1) {
    plhs[0] = timing_struct(port::timing_report());
  } else if (nrhs == 2 && nlhs == 0 && is_word(prhs[1], "reset")) {
    port::clear_timing_record();
  } else if (nrhs == 3 && nlhs == 0 && is_word(prhs[1], "threshold") && mxIsNumeric(prhs[2]) &&
             mxGetNumberOfElements(prhs[2]) == 1 && !mxIsComplex(prhs[2]) && mxGetScalar(prhs[2]) >= 0 &&
             mxGetScalar(prhs[2]) < 1e9) {
    port::set_late_threshold(std::chrono::nanoseconds(static_cast<std::int64_t>(mxGetScalar(prhs[2]) * 1e6)));
  } else {
    port::raise_port_error(module_name, timing_usage.identifier_suffix, timing_usage.message);
  }
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  // First, so that a library no pending pulse holds is loaded afresh.
  port::release_ended_pulses();
  port::warn_about_timing();
  if (nrhs >= 1 && is_word(prhs[0], "timing")) return timing_call(nlhs, plhs, nrhs, prhs);
  // Every call: a host may drop the registration with the function object
  // while keeping the module's code (and so these statics) loaded.
  mexAtExit(end_pending_pulses);
  port::strobe(nlhs, nrhs, port_mex::read_arguments(nrhs, prhs).input);
}
