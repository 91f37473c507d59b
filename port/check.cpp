/*
 * Builds the check's rows and lays them out as a text table. run() loads the driver library into a
 * bound_driver; device_row then fills two locals of run(), whether the driver is open and which
 * kind and device serve the address, and the access, printer, serial and loopback rows are chosen
 * by them. The library and device rows therefore have to come first. A separate thread times a
 * pulse worker's sleeps into a worker_probe, which run() reads only after the join. A step that
 * fails becomes a row with its fix, and the rows after it are still made.
 */
#include "port/check.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <system_error>
#include <thread>

#include "port/binding.h"
#include "port/timing_record.h"

namespace port_check {
namespace {

using std::chrono::duration;

// The timer probe: as many sleeps as a few hundred trials would make, each
// as long as a short pulse's shortest wait.
constexpr int timer_sleeps = 300;
// With 300 sleeps the probe takes at least 0.3 s, plus the overshoots.
constexpr std::chrono::milliseconds timer_sleep{1};

// What the serial loopback sends: each line high and low at least once, then
// 0, so that the box's outputs end low.
const std::vector<std::uint8_t> echo_bytes{0x55, 0xAA, 0x0F, 0xF0, 0x01, 0x02, 0x04, 0x08,
                                           0x10, 0x20, 0x40, 0x80, 0xFF, 0x7E, 0x81, 0x00};

row pass(std::string item, std::string detail) { return {std::move(item), verdict::pass, std::move(detail), {}}; }

// The driver library as the check holds it: a port_binding (which the
// driver calls take) and the optional description.
struct bound_driver {
  // The destructor reads library even when nothing was loaded, so it has to start out null.
  port::port_binding binding{};
  port_driver::describe_entry describe = nullptr;
  // Ends the life of the entry pointers too, so no driver call may follow. Pass a bound_driver by
  // reference: a copy would release the same handle a second time.
  ~bound_driver() {
    if (binding.library) port_platform::release_library(binding.library);
  }
};

// "portio: cannot open X: reason. Fix: what to do" as detail and fix.
row from_driver_line(std::string item, verdict status, const std::string& line) {
  static constexpr char fix_mark[] = ". Fix: ";
  const std::size_t at = line.find(fix_mark);
  if (at == std::string::npos) return {std::move(item), status, line, "as the driver's line says"};
  // sizeof counts the closing zero of fix_mark, so the minus 1 skips just its 7 characters:
  // "cannot open X: busy. Fix: close it" gives the detail "cannot open X: busy" and the fix "close
  // it".
  return {std::move(item), status, line.substr(0, at), line.substr(at + sizeof fix_mark - 1)};
}

// Trailing newlines are cut so that an empty result means the driver has nothing to tell, which
// device_row tests; newlines between lines stay.
std::string driver_lines(const port::port_binding& binding) {
  char text[2048];
  port::driver_reason(binding, text, sizeof text);
  std::string lines = text;
  while (!lines.empty() && lines.back() == '\n') lines.pop_back();
  return lines;
}

constexpr char io_lib_fix[] =
    "set IO_LIB to the port driver library's path: global IO_LIB; IO_LIB = lptDriverLibrary() (in Python, "
    "mixlpt uses its own unless told otherwise)";

// Returns at the first thing that fails. A library that loads but lacks an entry stays in the
// binding, and bound_driver's destructor releases it. Only a pass row promises that the three
// required entries can be called.
row load_library(bound_driver& driver, const port_host::io_lib_setting& io_lib) {
  if (io_lib.status == port_host::io_lib_setting::missing)
    return {"library", verdict::fail, "IO_LIB is not set as a global variable", io_lib_fix};
  if (io_lib.status == port_host::io_lib_setting::not_text)
    return {"library", verdict::fail, "IO_LIB is not text", io_lib_fix};
  // Copying through c_str() ends the path at its first zero character, so the emptiness test and
  // the messages see the same text that the loader gets.
  const std::string path = io_lib.path.c_str();
  if (path.empty()) return {"library", verdict::fail, "IO_LIB is empty", io_lib_fix};
  port::port_binding& b = driver.binding;
  b.library = port_platform::load_library(path.c_str());
  if (!b.library)
    return {"library", verdict::fail, "cannot load " + path + ": " + port_platform::failure_reason(), io_lib_fix};
  const auto find = [&b](const char* name) { return port_platform::find_entry(b.library, name); };
  using namespace port_driver;
  b.Out32 = reinterpret_cast<out32_entry>(find(out32_name));
  b.Inp32 = reinterpret_cast<inp32_entry>(find(inp32_name));
  b.IsInpOutDriverOpen = reinterpret_cast<is_open_entry>(find(is_open_name));
  // This entry and the next two are optional and may stay null; the loop below tests only the
  // first three. A call through describe or PortioReason needs its own null test.
  b.PortioReason = reinterpret_cast<reason_entry>(find(reason_name));
  b.PortioWrite = reinterpret_cast<write_entry>(find(write_name));
  driver.describe = reinterpret_cast<describe_entry>(find(describe_name));
  // Reports the first missing entry in this order, so a library that has none of them is reported
  // for out32_name.
  for (const auto& [entry, name] : {std::pair<bool, const char*>{b.Out32 != nullptr, out32_name},
                                    {b.Inp32 != nullptr, inp32_name},
                                    {b.IsInpOutDriverOpen != nullptr, is_open_name}})
    if (!entry)
      return {"library", verdict::fail, path + " does not export " + name + ": it is no port driver library",
              io_lib_fix};
  // The check shows the driver's lines itself.
  if (b.PortioReason) b.PortioReason(nullptr, 0);
  return pass("library", path);
}

// What serves the address: "<kind> <device>", split.
struct served_by {
  std::string kind, device;
};

// Needs the entries that load_library checked. open is set before any return, but served is filled
// only once the driver has described a device; until then its kind and device stay empty.
row device_row(const bound_driver& driver, std::uint16_t address, bool& open, served_by& served) {
  const port::port_binding& b = driver.binding;
  open = b.IsInpOutDriverOpen() != 0;
  const std::string lines = driver_lines(b);
  if (!open) {
    if (lines.empty())
      return {"device", verdict::fail, "the driver reports that it cannot reach the ports, and gives no reason",
              "run as an administrator, or see the driver's own documentation"};
    // A row holds one line, so only the driver's first is used. Without a newline find gives npos
    // and substr takes the whole text.
    return from_driver_line("device", verdict::fail, lines.substr(0, lines.find('\n')));
  }
  const std::string at = "address " + std::to_string(address);
  if (!driver.describe)
    return {"device", verdict::warn, "the driver is open but does not say which device serves " + at,
            "use the package's driver library (lptDriverLibrary()), which names its device"};
  char text[1024];
  driver.describe(address, text, sizeof text);
  const std::string description = text;
  if (description.empty())
    return {"device", verdict::fail, "no open device serves " + at,
            "use the port's base address (cat /proc/sys/dev/parport/parport0/base-addr), or name the device in "
            "PORTIO_DEVICE"};
  const std::size_t space = description.find(' ');
  // Splits at the first space only, so a device name with spaces stays whole: "serial
  // /dev/ttyUSB0" gives the kind "serial" and the device "/dev/ttyUSB0". Without a space the whole
  // text is the kind and the device is empty.
  served = {description.substr(0, space), space == std::string::npos ? "" : description.substr(space + 1)};
  // What an open driver has to tell (a trace file refused) is told here.
  if (!lines.empty()) return from_driver_line("device", verdict::warn, description + " serves " + at + "; " + lines);
  return pass("device", description + " serves " + at);
}

row access_row(bool open, const served_by& served, const system_paths& paths) {
  if (open && served.kind == "port-space")
    return pass("access", "a simulated port space (a file): no device rights are needed");
  // With the driver closed nothing serves the address, so the row looks at the device that would
  // be tried, whose rights may be what keeps it shut.
  const std::string device = open ? served.device : probe::device_to_try(paths);
  if (device.empty())
    return {"access", verdict::warn, "no device to look at: PORTIO_DEVICE is not set and no parallel port is listed",
            "set PORTIO_DEVICE to the device, or load the parallel port's drivers (sudo modprobe parport_pc ppdev)"};
  return probe::access(device);
}

// Filled by the worker thread and read by run() without a lock; the join between the two is what
// orders them.
struct worker_probe {
  bool wanted = port_platform::realtime_wanted();
  std::string scheduling;  // as read back; empty at normal priority
  std::vector<double> overshoot_ms;
};

// A pulse worker's start (precise wake-ups, real-time priority where
// allowed), then its kind of sleep, timed.
void probe_worker(void* argument) {
  // The argument is run()'s local worker_probe, which outlives this thread because run() joins it.
  worker_probe& probe = *static_cast<worker_probe*>(argument);
  port_platform::use_precise_wakeups();
  if (probe.wanted) port_platform::use_realtime_priority();
  // Read back after the request instead of trusting it: a refused request leaves the text empty,
  // and realtime_row judges by that.
  probe.scheduling = port_platform::thread_scheduling();
  port_platform::waker wake;
  port_platform::pulse_mutex lock_for_waits;
  // Held through the whole loop, as the waits take a held lock. Nothing else knows this mutex or
  // waker, so no other thread can end a wait early.
  port_platform::pulse_lock lock(lock_for_waits);
  const auto& timing = port_platform::timing;
  for (int i = 0; i < timer_sleeps; ++i) {
    // Each due time starts from a fresh reading, so one late wake-up does not make the next sleep
    // look late as well.
    const auto due = timing.now() + timer_sleep;
    auto now = timing.now();
    // A wait may return before its time, so it is repeated until the clock reaches due. The
    // overshoot is therefore never negative.
    for (; now < due; now = timing.now()) timing.wait_until(wake, lock, due);
    probe.overshoot_ms.push_back(duration<double, std::milli>(now - due).count());
  }
}

row realtime_row(const worker_probe& probe) {
  // What was read back decides first. After that, an empty text means either that priority was not
  // asked for or that it was asked for and refused, and the two need different fixes.
  if (!probe.scheduling.empty()) return pass("realtime", "a pulse worker runs " + probe.scheduling);
  if (!probe.wanted)
    return {"realtime", verdict::warn, "LPTSTROBE_PRIORITY=0 keeps pulse workers at normal priority",
            "unset LPTSTROBE_PRIORITY (unsetenv('LPTSTROBE_PRIORITY')) before the experiment"};
  return {"realtime", verdict::warn,
          "a pulse worker runs at normal priority: the system refused real-time scheduling, so a busy machine "
          "delays resets",
          probe::realtime_fix()};
}

// Takes a copy because it sorts the samples. There must be at least one, which probe_worker's loop
// provides.
row timer_row(worker_probe probe) {
  std::vector<double>& v = probe.overshoot_ms;
  std::sort(v.begin(), v.end());
  const double threshold = duration<double, std::milli>(port::default_late_threshold).count();
  const double p50 = v[v.size() / 2];
  // The nearest-rank percentile: for 300 samples ceil(297) - 1 is index 296, which leaves three
  // samples above it. The median above is index 150.
  const double p99 = v[static_cast<std::size_t>(std::ceil(0.99 * v.size())) - 1];
  const double max = v.back();
  const std::string detail = std::to_string(v.size()) + " sleeps of " + ms(timer_sleep.count()) + " at " +
                             (probe.scheduling.empty() ? "normal" : "real-time") + " priority: overshoot p50 " +
                             ms(p50) + ", p99 " + ms(p99) + ", max " + ms(max) + " (late threshold " +
                             ms(threshold) + ")";
  constexpr char fix[] =
      "grant real-time priority (the realtime row), close other programs, set the CPU governor to performance";
  // p99 is never above max, so the failure has to be tested first. Of 300 sleeps, three late ones
  // still leave p99 below the threshold and only warn; a fourth makes the row fail.
  if (p99 >= threshold) return {"timer", verdict::fail, detail + ": most trials' resets would be late", fix};
  if (max >= threshold) return {"timer", verdict::warn, detail + ": now and then a write would be late", fix};
  return pass("timer", detail);
}

row serial_row(bool open, const served_by& served) {
  // A closed driver leaves the kind empty, which the next test would take for "no serial box" and
  // pass.
  if (!open)
    return {"serial", verdict::warn, "not checked: no device is open (the device row says why)",
            "as the device row says"};
  if (served.kind != "serial") return pass("serial", "no serial box serves the address");
  return probe::serial_line(served.device);
}

// What driver_write needs, carried through probe::echo as a plain pointer. It refers to the
// binding and does not own it, so both must live until echo returns.
struct echo_target {
  const port::port_binding& binding;
  std::uint16_t address;
};

// Matches the function pointer that probe::echo takes, which lets that probe send through the
// driver without knowing its types.
bool driver_write(void* context, std::uint8_t byte) {
  const auto& target = *static_cast<const echo_target*>(context);
  return port::write_port(target.binding, target.address, byte) == port_driver::write_done;
}

// Walks the patterns over the data register and reads the status register
// after each, then puts the data register back as it was.
std::vector<row> parallel_loopback(const port::port_binding& b, const request& asked) {
  const std::uint16_t data = asked.address;
  // The status register follows the data register: base address 888 gives 889. The sum is an int,
  // hence the cast back to 16 bits.
  const auto status = static_cast<std::uint16_t>(asked.address + 1);
  const auto before = static_cast<std::uint8_t>(b.Inp32(data));
  std::vector<std::uint8_t> read;
  for (const std::uint8_t pattern : loopback::patterns(asked.pinout)) {
    if (port::write_port(b, data, pattern) != port_driver::write_done)
      return {{"loopback", verdict::fail, "a pattern did not reach the port: " + driver_lines(b),
               "as the device row says"}};
    // A cable's lines settle within microseconds.
    std::this_thread::sleep_for(std::chrono::microseconds(100));
    // One reading for each pattern, in the order of patterns(); analyse gets only the pinout and
    // these readings, so none may be skipped.
    read.push_back(static_cast<std::uint8_t>(b.Inp32(status)));
  }
  port::write_port(b, data, before);
  const std::vector<loopback::wire_result> results = loopback::analyse(asked.pinout, read);
  // When every wire is stuck, a missing plug is likelier than that many broken wires. One wire
  // found in another state is enough to bring back the separate fixes.
  const bool no_plug = std::all_of(results.begin(), results.end(), [](const auto& r) {
    return r.found == loopback::state::stuck_high || r.found == loopback::state::stuck_low;
  });
  std::vector<row> rows;
  for (const loopback::wire_result& result : results) {
    const bool ok = result.found == loopback::state::ok;
    // no_plug rules out any wire that is ok, so the hint about the plug cannot land on a passing
    // row.
    rows.push_back({loopback::wire_name(result.tested), ok ? verdict::pass : verdict::fail,
                    loopback::describe(result),
                    no_plug ? "is the loopback plug in? No status pin follows any data pin, as with nothing plugged in"
                            : loopback::fix(result)});
  }
  return rows;
}

// Each refusal comes before the first write, so a closed driver or a bad pinout leaves the port
// untouched. The kind "serial" is tested by its echo, and any other kind through the data and
// status registers.
std::vector<row> loopback_rows(const bound_driver& driver, bool open, const served_by& served,
                               const request& asked) {
  if (!open) return {{"loopback", verdict::fail, "not run: no device is open", "as the device row says"}};
  if (const std::string problem = loopback::pinout_problem(asked.pinout); !problem.empty())
    return {{"loopback", verdict::fail, "not run: " + problem, "give the plug's wires as data pin, status pin"}};
  if (served.kind == "serial") {
    echo_target target{driver.binding, asked.address};
    return {probe::echo(served.device, driver_write, &target, echo_bytes)};
  }
  return parallel_loopback(driver.binding, asked);
}

}  // namespace

const char* verdict_name(verdict v) {
  switch (v) {
    case verdict::pass: return "PASS";
    case verdict::warn: return "WARN";
    // Leaves the switch for the return below, so that a value outside the enum also reads as FAIL.
    case verdict::fail: break;
  }
  return "FAIL";
}

std::vector<row> run(const request& asked, const system_paths& paths) {
  std::vector<row> rows;
  // Lives until run() returns, so the library stays loaded for the loopback test at the end.
  bound_driver driver;
  rows.push_back(load_library(driver, asked.io_lib));
  // These defaults stand when the library did not load, and the later rows then treat the driver
  // as closed.
  bool open = false;
  served_by served;
  if (rows.back().status == verdict::pass) {
    rows.push_back(device_row(driver, asked.address, open, served));
  } else {
    rows.push_back({"device", verdict::fail, "not checked: no driver library", "as the library row says"});
  }
  rows.push_back(access_row(open, served, paths));

  worker_probe probe;
  try {
    // Joined at once: the rows below read probe, and the thread must not outlive it.
    port_platform::start_thread(probe_worker, &probe).join();
    rows.push_back(realtime_row(probe));
    rows.push_back(timer_row(probe));
  } catch (const std::system_error& error) {
    const std::string detail = std::string("no thread could be started: ") + error.what();
    // Both rows are still added, so the table lists the same items whether or not the thread could
    // start.
    rows.push_back({"realtime", verdict::fail, detail, "close programs that hold many threads"});
    rows.push_back({"timer", verdict::fail, detail, "close programs that hold many threads"});
  }
  // An empty device tells the printer probe that no parallel port serves the address.
  rows.push_back(probe::printer(served.kind == "parallel" ? served.device : "", paths));
  rows.push_back(serial_row(open, served));
  rows.push_back(probe::governor(paths));
  // Comes after the serial row, so the test's own bytes cannot show up in that row's count of
  // queued bytes.
  if (asked.loopback) {
    std::vector<row> tested = loopback_rows(driver, open, served, asked);
    rows.insert(rows.end(), tested.begin(), tested.end());
  }
  return rows;
}

std::string table(const std::vector<row>& rows) {
  // Starts at the length of the heading "item", so that padded never subtracts a longer text from
  // width, which would wrap around.
  std::size_t width = 4;
  for (const row& r : rows) width = std::max(width, r.item.size());
  // Two spaces follow the widest item: at width 8, "item" gets 6 spaces and the next column starts
  // after 10 characters.
  const auto padded = [width](const std::string& text) { return text + std::string(width - text.size() + 2, ' '); };
  std::string text = padded("item") + "result  what was found\n";
  for (const row& r : rows) {
    text += padded(r.item) + verdict_name(r.status) + "    " + r.detail + "\n";
    // The 8 is a verdict's four letters and the four spaces after it, so the fix starts right
    // below the detail.
    if (!r.fix.empty()) text += std::string(width + 2 + 8, ' ') + "fix: " + r.fix + "\n";
  }
  return text;
}

}  // namespace port_check
