// What the driver library has to tell its user, and what of it was told:
// why it is closed (a device that went stays the first reason until one
// opens again), what an open driver has to say once (a trace file refused),
// and whether a caller shows these lines or standard error must.
//
// While the reasons stay as they were when last told, each is told in a
// short form (its device and the system's reason, without the fix), so a
// box that stays unplugged does not repeat the whole advice at every call.
#ifndef PORT_DRIVER_DRIVER_REPORT_H
#define PORT_DRIVER_DRIVER_REPORT_H

#include <string>
#include <vector>

namespace portio {

class DriverReport {
 public:
  // A write found its device gone or stalled: `line` stays the first reason
  // until a device opens. Standard error gets it once.
  void device_lost(const std::string& line);
  // No device answers: `failures` say why, after the device lost, if any.
  void closed(std::vector<std::string> failures);
  // A device answers: the reasons and the loss are over.
  void opened();
  bool is_open() const { return open_; }
  // For the caller once, whether the driver is open or not.
  void notice(std::string line);

  // From now on a caller shows the lines: none go to standard error.
  void caller_shows_lines() { caller_shows_ = true; }
  // The lines for the caller, one per line: the reasons while closed, in
  // full unless told unchanged before, then the notices.
  std::string lines() const;
  // The lines returned by lines() have reached the user.
  void told();

 private:
  std::vector<std::string> reasons_shown() const;

  bool open_ = false;
  bool caller_shows_ = false;
  std::string loss_;                       // the device that went, until one opens
  std::vector<std::string> reasons_;       // why closed; empty while open
  std::vector<std::string> told_reasons_;  // the reasons as last told in full
  std::vector<std::string> notices_;       // not yet told
};

// `line` ("portio: cannot <action> <device>: <reason>. Fix: <fix>") with the
// fix left out, for a reason told in full before.
std::string short_form(const std::string& line);

}  // namespace portio

#endif
