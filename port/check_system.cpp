// The preflight's probes of the system: device rights, the printer driver,
// the CPU governor and a serial line, read from Linux's files and calls. On
// Windows the COM port's driver and the system's power plan are not read:
// those rows say so.
#include "port/check_system.h"

#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "port/driver/serial_speeds.h"
#endif

namespace port_check {

// Keeps three significant digits, so short and long times both stay readable: 0.04112 gives
// "0.0411 ms" and 250 gives "250 ms".
std::string ms(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g ms", value);
  return text;
}

namespace probe {

#ifdef _WIN32

namespace {
// A pass, so that an item nobody looked at does not read as a problem; the detail says it was not
// checked.
row not_read(const char* item) { return {item, verdict::pass, "not checked on Windows", {}}; }
}  // namespace

row access(const std::string&) { return not_read("access"); }
row printer(const std::string&, const system_paths&) { return not_read("printer"); }
row governor(const system_paths&) { return not_read("governor"); }
row serial_line(const std::string&) { return not_read("serial"); }
std::string device_to_try(const system_paths&) { return {}; }
std::string realtime_fix() { return "run the host at normal or higher priority class"; }
// Returns without calling write, so no byte goes out.
row echo(const std::string&, bool (*)(void*, std::uint8_t), void*, const std::vector<std::uint8_t>&) {
  return not_read("echo");
}

#else

namespace {

namespace fs = std::filesystem;
using steady = std::chrono::steady_clock;

// A box that echoes answers well within this, even at 1200 baud.
constexpr std::chrono::milliseconds echo_bound{250};

// A file that is missing, unreadable or empty gives an empty word, which governor() and printer()
// rely on instead of an error. Reading by word also drops the newline at the end.
std::string first_word_of(const std::string& path) {
  std::ifstream file(path);
  std::string word;
  file >> word;
  return word;
}

// Copies the name out, as getpwuid may reuse its storage on the next call. An account without an
// entry is shown by its number.
std::string user_name() {
  const passwd* user = getpwuid(geteuid());
  return user ? user->pw_name : std::to_string(geteuid());
}

std::string group_name(gid_t group) {
  const struct group* entry = getgrgid(group);
  return entry ? entry->gr_name : std::to_string(group);
}

// The effective group is tested by itself because getgroups need not include it. The first
// getgroups call only asks for the count, the second fills the list.
bool session_has_group(gid_t group) {
  if (getegid() == group) return true;
  const int count = getgroups(0, nullptr);
  std::vector<gid_t> groups(count > 0 ? count : 0);
  if (count > 0 && getgroups(count, groups.data()) < 0) return false;
  return std::find(groups.begin(), groups.end(), group) != groups.end();
}

// Whether the group database lists `user` in `group` (a membership granted
// after this session began does not count for the session).
bool group_lists(gid_t group, const std::string& user) {
  const struct group* entry = getgrgid(group);
  if (!entry) return false;
  // gr_mem ends with a null pointer. It names the members added to the group, not the users who
  // have it as their primary group.
  for (char** member = entry->gr_mem; *member; ++member)
    if (user == *member) return true;
  return false;
}

std::string mode_text(mode_t mode) {
  char text[8];
  // The mask drops the file type bits: a character device's 020660 prints as "0660".
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// N of a name "<prefix>N" (cpu3, parport0), or -1.
int numbered(const std::string& name, const std::string& prefix) {
  // rfind from position 0 only asks whether the name starts with the prefix. "cpu3" gives 3, while
  // "cpu", "cpufreq" and "default" give -1.
  if (name.rfind(prefix, 0) != 0 || name.size() == prefix.size() ||
      !std::all_of(name.begin() + prefix.size(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return -1;
  return std::atoi(name.c_str() + prefix.size());
}

// N of the parallel port device /dev/parportN (a udev link followed), or -1.
int parport_of(const std::string& device) {
  std::error_code error;
  // On failure canonical sets error and returns an empty path, whose file name is harmless, so
  // error can be tested afterwards.
  const std::string name = fs::canonical(device, error).filename().string();
  return error ? -1 : numbered(name, "parport");
}

}  // namespace

// Asks first whether the device exists, then whether rights matter for it, then whether they
// suffice. The tests after that only find out why access was refused, as each reason has its own
// fix.
row access(const std::string& device) {
  struct stat status {};
  if (stat(device.c_str(), &status) != 0) {
    // Saved at once, since building the strings may change errno.
    const int error = errno;
    return {"access", verdict::fail, device + ": " + std::strerror(error),
            "plug the device in, or load its drivers; check the name (ls /dev/parport* /dev/ttyUSB* /dev/ttyACM*)"};
  }
  if (S_ISREG(status.st_mode)) return {"access", verdict::pass, device + " is a file: no device rights are needed", {}};
  const std::string user = user_name();
  const std::string group = group_name(status.st_gid);
  // user_name() has to run before this: it calls getpwuid too, which may overwrite the entry that
  // owner points to.
  const passwd* owner = getpwuid(status.st_uid);
  const std::string rights = " (owner " + (owner ? std::string(owner->pw_name) : std::to_string(status.st_uid)) +
                             ", group " + group + ", mode " + mode_text(status.st_mode) + ")";
  // The leading colons pick the system call over this function of the same name. Its answer covers
  // what the mode bits alone do not show, such as root's rights or an access list.
  if (::access(device.c_str(), R_OK | W_OK) == 0)
    return {"access", verdict::pass, user + " may read and write " + device + rights, {}};
  const std::string refused = device + rights + " is not readable and writable for " + user;
  // Both bits are needed: with mode 0640, joining the group would still not allow writing. Group 0
  // is root's own, so joining it is not offered as a fix either.
  const bool group_may = (status.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
  if (!group_may || status.st_gid == 0)
    return {"access", verdict::fail, refused,
            "give the device to a group with a udev rule (the driver library guide has one), or run as root"};
  // Adding the user once more would change nothing here; the membership exists and only a new
  // login picks it up.
  if (!session_has_group(status.st_gid) && group_lists(status.st_gid, user))
    return {"access", verdict::fail, refused + "; " + user + " is in the group " + group +
                                         " since this session began",
            "log in again (or: newgrp " + group + ")"};
  return {"access", verdict::fail, refused, "sudo usermod -aG " + group + " " + user + ", then log in again"};
}

row printer(const std::string& parallel_device, const system_paths& paths) {
  std::error_code error;
  // With an error code exists does not throw, so a folder that cannot be looked at counts as not
  // loaded.
  if (!fs::exists(paths.modules + "/lp", error)) return {"printer", verdict::pass, "lp is not loaded", {}};
  // -1 stands both for no parallel device and for a device whose name is not parportN.
  const int number = parallel_device.empty() ? -1 : parport_of(parallel_device);
  if (number < 0)
    return {"printer", verdict::pass, "lp is loaded; no parallel port serves the address", {}};
  const std::string port = "parport" + std::to_string(number);
  // For port 0 and the usual paths this reads /proc/sys/dev/parport/parport0/devices/active. An
  // empty word or another holder's name counts as idle.
  const std::string holder = first_word_of(paths.parport_listing + "/" + port + "/devices/active");
  if (holder == "lp")
    return {"printer", verdict::fail, "lp is printing on " + port + ": the port is its until the job ends",
            "wait for the print job, or cancel it (cancel -a)"};
  return {"printer", verdict::pass,
          "lp is loaded and idle on " + port + ": print jobs wait while this session holds the port", {}};
}

row governor(const system_paths& paths) {
  // The map sorts by name, so the detail does not depend on the order in which the folder lists
  // the CPUs.
  std::map<std::string, int> governors;
  int cpus = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(paths.cpus, error)) {
    // The folder also holds names such as cpufreq and cpuidle, which are no CPUs.
    if (numbered(entry.path().filename().string(), "cpu") < 0) continue;
    const std::string governor = first_word_of(entry.path().string() + "/cpufreq/scaling_governor");
    // A CPU without a governor file is left out of both counts, so the total in the detail covers
    // only CPUs that have one.
    if (!governor.empty()) ++governors[governor], ++cpus;
  }
  if (cpus == 0) return {"governor", verdict::pass, "no frequency scaling: the CPUs keep their clock", {}};
  std::string found;
  // With two governors the text reads "performance on 2 of 8 CPUs, powersave on 6 of 8 CPUs".
  for (const auto& [name, count] : governors)
    found += (found.empty() ? "" : ", ") + name + " on " + std::to_string(count) + " of " + std::to_string(cpus) +
             " CPUs";
  // A mix warns too, as a pulse worker may run on any of the cores.
  if (governors.size() == 1 && governors.count("performance")) return {"governor", verdict::pass, found, {}};
  return {"governor", verdict::warn, found + ": cores wake slowly from low clock rates",
          "sudo cpupower frequency-set -g performance"};
}

row serial_line(const std::string& device) {
  // O_NONBLOCK keeps open from waiting for a carrier signal, and O_NOCTTY keeps the line from
  // becoming this process's controlling terminal.
  const int line = open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (line < 0) {
    const int error = errno;
    return {"serial", verdict::fail, "cannot look at " + device + ": " + std::strerror(error),
            "as the access row says"};
  }
  int queued = 0;
  termios mode{};
  // Both calls fail on something that is not a terminal. The line is closed before the result is
  // judged, so no return below leaves it open.
  const bool read_back = ioctl(line, TIOCOUTQ, &queued) == 0 && tcgetattr(line, &mode) == 0;
  close(line);
  if (!read_back)
    return {"serial", verdict::fail, device + " is no terminal", "name the box's device in PORTIO_DEVICE"};
  const char* wanted_setting = std::getenv("PORTIO_BAUD");
  // A variable that is set but empty counts as not set.
  const std::string wanted = wanted_setting && *wanted_setting ? wanted_setting : portio::default_baud;
  const std::string speed = portio::baud_of(cfgetospeed(&mode));
  // Each of these flags changes the framing or touches the bytes: ICRNL turns an incoming 13 into
  // 10, and IXON takes 19 and 17 as stop and go instead of data.
  const bool raw = (mode.c_cflag & CSIZE) == CS8 && !(mode.c_cflag & (PARENB | CSTOPB | CRTSCTS)) &&
                   !(mode.c_iflag & (IXON | ICRNL | INLCR | ISTRIP)) && !(mode.c_oflag & OPOST) &&
                   !(mode.c_lflag & (ICANON | ECHO | ISIG));
  const std::string found = device + " open at " + (speed.empty() ? "an unlisted speed" : speed + " baud") +
                            (raw ? ", 8N1 raw, no flow control" : ", not in raw mode") + ", " +
                            std::to_string(queued) + " bytes queued";
  // Only the first finding gets its fix, in the order queue, speed, mode; found names all three in
  // any case.
  if (queued > 0)
    return {"serial", verdict::warn, found + ": the box is slow to take them, or has stopped reading",
            "reset the box or plug it in again"};
  if (speed != wanted)
    return {"serial", verdict::warn, found + "; PORTIO_BAUD asks for " + wanted,
            "set PORTIO_BAUD to the box's speed (setenv('PORTIO_BAUD', '115200')); the next port call sets it"};
  if (!raw)
    return {"serial", verdict::warn, found + ": another program changed the line's settings",
            "close that program (a serial monitor); then set PORTIO_DEVICE again, which opens the line afresh"};
  return {"serial", verdict::pass, found, {}};
}

std::string device_to_try(const system_paths& paths) {
  if (const char* device = std::getenv("PORTIO_DEVICE"); device && *device) return device;
  std::error_code error;
  // The listing holds a folder "default" beside the ports.
  int first = -1;
  // Folder order is not defined, so the lowest number is kept: parport1 listed before parport0
  // still gives 0. numbered returns -1 for other names, which the test drops.
  for (const auto& entry : fs::directory_iterator(paths.parport_listing, error))
    if (const int number = numbered(entry.path().filename().string(), "parport");
        number >= 0 && (first < 0 || number < first))
      first = number;
  return first < 0 ? std::string() : "/dev/parport" + std::to_string(first);
}

std::string realtime_fix() {
  rlimit limit{};
  // The soft limit decides. If it is above 0 the user already has the right and something else
  // refuses, so the advice to grant a limit would not help.
  const bool limited = getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur > 0;
  if (limited)
    return "the rtprio limit (" + std::to_string(limit.rlim_cur) +
           ") is granted but refused here: look for a container or a service's own limit (LimitRTPRIO=50)";
  return "grant an rtprio limit: '@lab - rtprio 50' in /etc/security/limits.d/90-lab-rtprio.conf, sudo usermod -aG "
         "lab " + user_name() + ", then log in again (ulimit -r shows 50)";
}

row echo(const std::string& device, bool (*write)(void* context, std::uint8_t byte), void* context,
         const std::vector<std::uint8_t>& bytes) {
  // Non-blocking, so that a read cannot hang should poll have reported a byte that is no longer
  // there.
  const int line = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (line < 0) {
    const int error = errno;
    return {"echo", verdict::fail, "cannot read " + device + ": " + std::strerror(error), "as the access row says"};
  }
  tcflush(line, TCIFLUSH);  // what the box sent before is no echo of ours
  std::vector<double> trips;
  // Starts as a pass. A failure replaces it and leaves the loop by break, not by return, so that
  // close(line) below is always reached.
  row result{"echo", verdict::pass, {}, {}};
  for (const std::uint8_t byte : bytes) {
    // Taken before the write, so the bound and the round trip both include the time the driver
    // spends sending.
    const auto sent = steady::now();
    if (!write(context, byte)) {
      result = {"echo", verdict::fail, "a byte did not reach " + device, "as the device row says"};
      break;
    }
    std::uint8_t answer = 0;
    bool answered = false;
    // left is worked out anew from sent, so a poll that returns early does not stretch the bound:
    // after 100 ms, 150 remain. Elapsed time is cut to whole milliseconds, so at 249.6 ms one more
    // is still allowed.
    for (auto left = echo_bound; !answered && left > left.zero();) {
      pollfd waiting{line, POLLIN, 0};
      if (poll(&waiting, 1, static_cast<int>(left.count())) == 1 && ::read(line, &answer, 1) == 1) answered = true;
      left = echo_bound - std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - sent);
    }
    if (!answered) {
      // Silence on the first byte only warns, as a working box need not echo. Silence after an
      // answer is a failure: five answers out of 16 give "echoed 5 of 16 bytes".
      result = trips.empty()
                   ? row{"echo", verdict::warn,
                         "the box does not echo (nothing came back within " + ms(echo_bound.count()) +
                             "): its wiring cannot be checked from here",
                         "check the box with its own test (its manual), or watch the recorder's trigger channel while "
                         "sending codes"}
                   : row{"echo", verdict::fail,
                         "the box echoed " + std::to_string(trips.size()) + " of " + std::to_string(bytes.size()) +
                             " bytes",
                         "reset the box or plug it in again"};
      break;
    }
    if (answer != byte) {
      result = {"echo", verdict::fail,
                "sent " + std::to_string(byte) + ", the box echoed " + std::to_string(answer) +
                    ": bits are lost or crossed on the way",
                "check PORTIO_BAUD against the box's speed, and the box's cable"};
      break;
    }
    // The next byte goes out only after this answer, so each answer belongs to one byte and trips
    // counts the bytes echoed correctly.
    trips.push_back(std::chrono::duration<double, std::milli>(steady::now() - sent).count());
  }
  close(line);
  // Still a pass means one trip for each byte, so bytes must hold at least one, or there is no
  // median or maximum to read. For 16 bytes the median is index 8.
  if (result.status == verdict::pass) {
    std::sort(trips.begin(), trips.end());
    result.detail = "the box echoes every byte of " + std::to_string(trips.size()) + ": round trip p50 " +
                    ms(trips[trips.size() / 2]) + ", max " + ms(trips.back());
  }
  return result;
}

#endif

}  // namespace probe
}  // namespace port_check
