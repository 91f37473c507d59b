/*
 * Keeps the reasons the driver is closed and works out which of them the user has yet to hear in
 * full. A reason counts as told once it went to standard error or told() followed lines(), and is
 * shortened from then on. Opening a device clears the reasons and the record of what was told, so
 * a later loss is told in full again.
 */
#include "port/driver/driver_report.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace portio {
namespace {

bool among(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// For hosts whose binding never asks for the lines.
void to_standard_error(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace

std::string short_form(const std::string& line) {
  const std::size_t fix = line.find(". Fix: ");
  return fix == std::string::npos ? line : line.substr(0, fix) + ". Fix: as told before";
}

void DriverReport::device_lost(const std::string& line) {
  loss_ = line;
  if (!caller_shows_ && !among(told_reasons_, line)) {
    to_standard_error({line});
    told_reasons_.push_back(line);
  }
}

void DriverReport::closed(std::vector<std::string> failures) {
  open_ = false;
  reasons_.clear();
  if (!loss_.empty()) reasons_.push_back(loss_);
  // The loss is already in the list, so a failure with the same text is not repeated after it.
  for (std::string& failure : failures)
    if (!among(reasons_, failure)) reasons_.push_back(std::move(failure));
  if (!caller_shows_) {
    std::vector<std::string> untold;
    for (const std::string& line : reasons_)
      if (!among(told_reasons_, line)) untold.push_back(line);
    to_standard_error(untold);
    // Replaced, not extended: a reason that drops out and later returns is told in full again.
    told_reasons_ = reasons_;
  }
}

void DriverReport::opened() {
  open_ = true;
  loss_.clear();
  reasons_.clear();
  told_reasons_.clear();
}

void DriverReport::notice(std::string line) {
  if (!caller_shows_) {
    to_standard_error({line});
    return;
  }
  notices_.push_back(std::move(line));
}

std::vector<std::string> DriverReport::reasons_shown() const {
  std::vector<std::string> shown;
  if (open_) return shown;
  for (const std::string& line : reasons_) shown.push_back(among(told_reasons_, line) ? short_form(line) : line);
  return shown;
}

std::string DriverReport::lines() const {
  std::string text;
  for (const auto& list : {reasons_shown(), notices_})
    for (const std::string& line : list) text += (text.empty() ? "" : "\n") + line;
  return text;
}

void DriverReport::told() {
  // While open, reasons_ is empty, and copying it would wipe a loss that device_lost has just
  // recorded as told.
  if (!open_) told_reasons_ = reasons_;
  notices_.clear();
}

}  // namespace portio
