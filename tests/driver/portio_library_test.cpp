// The built libportio.so as the port modules meet it: loaded by path, its
// devices opened at the first call and its variables looked at again at
// every IsInpOutDriverOpen. Each case runs in a child process of its own,
// since a serial device keeps the library loaded until the process ends.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>

#include "host/port_driver.h"
#include "tests/driver/driver_test_support.h"

namespace {

using driver_test::PseudoTerminal;
using driver_test::ScratchFolder;

// The library's entry points, from one dlopen.
struct Library {
  Library() : handle(dlopen(PORTIO_LIBRARY, RTLD_NOW | RTLD_LOCAL)) {
    if (!handle) return;
    out32 = reinterpret_cast<port_driver::out32_entry>(dlsym(handle, port_driver::out32_name));
    inp32 = reinterpret_cast<port_driver::inp32_entry>(dlsym(handle, port_driver::inp32_name));
    is_open = reinterpret_cast<port_driver::is_open_entry>(dlsym(handle, port_driver::is_open_name));
    reason_entry = reinterpret_cast<port_driver::reason_entry>(dlsym(handle, port_driver::reason_name));
    write = reinterpret_cast<port_driver::write_entry>(dlsym(handle, port_driver::write_name));
  }
  // What PortioReason tells; the driver then leaves standard error alone.
  std::string reason() const {
    char text[1024];
    const std::size_t length = reason_entry(text, sizeof text);
    return length < sizeof text ? std::string(text) : "too long";
  }
  ~Library() {
    if (handle) dlclose(handle);
  }
  void* handle;
  port_driver::out32_entry out32 = nullptr;
  port_driver::inp32_entry inp32 = nullptr;
  port_driver::is_open_entry is_open = nullptr;
  port_driver::reason_entry reason_entry = nullptr;
  port_driver::write_entry write = nullptr;
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool library_loaded() {
  void* const handle = dlopen(PORTIO_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != nullptr;
}

// How a child ends: at once, or through exit(), which runs the exit handlers
// and static destructors, the library's included.
enum class Ending { at_once, through_exit };

// Where a child's exit handler reports the checks that failed there.
int child_report = -1;

bool send_report(const std::string& text) {
  return write(child_report, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// Runs `body` in a child with these variables set and its standard error
// going to `error_file`; returns the checks that failed there, one per line.
using Checks = std::ostringstream;
std::string in_child(const std::vector<std::pair<const char*, std::string>>& environment, const std::string& error_file,
                     const std::function<void(Checks&)>& body, Ending ending = Ending::at_once) {
  int report[2];
  if (pipe(report) != 0) return "pipe failed";
  const pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    child_report = report[1];
    for (const auto& [name, value] : environment) setenv(name, value.c_str(), 1);
    const int error_output = open(error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(error_output, STDERR_FILENO);
    Checks failed;
    body(failed);
    const bool sent = send_report(failed.str());
    if (ending == Ending::through_exit && sent) std::exit(0);
    _exit(sent ? 0 : 1);
  }
  close(report[1]);
  std::string failures;
  char chunk[512];
  for (ssize_t count; (count = read(report[0], chunk, sizeof chunk)) > 0;) failures.append(chunk, count);
  close(report[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) failures += "the child did not finish\n";
  return failures;
}

#define CHILD_CHECK(failed, condition) \
  if (!(condition)) (failed) << "failed: " #condition "\n"

std::vector<std::string> lines_of(const std::string& path) {
  std::ifstream file(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

// The address and value of each trace line, which starts with the time.
std::vector<std::string> traced_writes(const std::string& trace) {
  std::vector<std::string> writes;
  for (const std::string& line : lines_of(trace)) writes.push_back(line.substr(line.find(' ') + 1));
  return writes;
}

void send_trace_bytes(Checks& failed) {
  Library library;
  CHILD_CHECK(failed, library.is_open && library.is_open() != 0);
  library.out32(888, 13);
  library.out32(889, 255);
}

TEST(PortioLibrary, TracesWritesOnThePortSpace) {
  ScratchFolder folder;
  const std::string space = folder.port_space("ports"), trace = folder.path() + "/trace";
  EXPECT_EQ(in_child({{"PORTIO_DEVICE", space}, {"PORTIO_TRACE", trace}}, folder.path() + "/stderr", send_trace_bytes),
            "");
  EXPECT_EQ(traced_writes(trace), (std::vector<std::string>{"888 13", "889 255"}));
  EXPECT_EQ(driver_test::file_byte(space, 888), 13);
  EXPECT_EQ(driver_test::file_byte(space, 889), 255);
}

TEST(PortioLibrary, TracesWritesToATerminal) {
  ScratchFolder folder;
  PseudoTerminal box;
  const std::string trace = folder.path() + "/trace";
  EXPECT_EQ(in_child({{"PORTIO_DEVICE", box.terminal_name()}, {"PORTIO_TRACE", trace}}, folder.path() + "/stderr",
                     send_trace_bytes),
            "");
  EXPECT_EQ(traced_writes(trace), (std::vector<std::string>{"888 13", "889 255"}));
  EXPECT_EQ(box.arrived(), (std::vector<std::uint8_t>{13, 255}));
}

// The modules load the library at every call: the port space lets go of it
// in between, a terminal keeps it (and its last byte) until the process ends.
TEST(PortioLibrary, StaysLoadedOnlyForATerminal) {
  ScratchFolder folder;
  PseudoTerminal box;
  for (const auto& [device, stays_loaded] :
       {std::pair{folder.port_space("ports"), false}, {box.terminal_name(), true}}) {
    const bool stays = stays_loaded;  // lambdas capture no structured bindings before C++20
    const std::string failures = in_child({{"PORTIO_DEVICE", device}}, folder.path() + "/stderr", [&](Checks& failed) {
      { Library().out32(888, 42); }
      CHILD_CHECK(failed, library_loaded() == stays);
      Library again;
      CHILD_CHECK(failed, again.inp32(888) == 42);
    });
    EXPECT_EQ(failures, "") << device;
  }
}

// A device that does not open: one line on standard error, the driver
// closed, and nothing written or traced afterwards.
TEST(PortioLibrary, ReportsAnUnopenableDeviceOnceAndWritesNothing) {
  ScratchFolder folder;
  const std::string device = folder.path() + "/ttyACM7", trace = folder.path() + "/trace";
  const std::string error_file = folder.path() + "/stderr";
  EXPECT_EQ(in_child({{"PORTIO_DEVICE", device}, {"PORTIO_TRACE", trace}}, error_file,
                     [](Checks& failed) {
                       Library library;
                       CHILD_CHECK(failed, library.is_open() == 0);
                       library.out32(888, 1);
                       CHILD_CHECK(failed, library.inp32(888) == 0);
                     }),
            "");
  const auto errors = lines_of(error_file);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("portio: cannot open " + device + ": No such file or directory. Fix: ", 0), 0u)
      << errors[0];
  EXPECT_TRUE(lines_of(trace).empty());
}

// Nothing opens while the library loads: the device is the one named when
// the first call comes.
TEST(PortioLibrary, OpensTheDeviceAtTheFirstCallNotAtLoad) {
  ScratchFolder folder;
  const std::string at_load = folder.port_space("at-load"), at_call = folder.port_space("at-call");
  EXPECT_EQ(in_child({{"PORTIO_DEVICE", at_load}}, folder.path() + "/stderr",
                     [&](Checks& failed) {
                       Library library;
                       setenv("PORTIO_DEVICE", at_call.c_str(), 1);
                       CHILD_CHECK(failed, library.is_open() == 1);
                       library.out32(888, 7);
                     }),
            "");
  EXPECT_EQ(driver_test::file_byte(at_load, 888), 0);
  EXPECT_EQ(driver_test::file_byte(at_call, 888), 7);
}

// While a terminal keeps the library loaded, a new PORTIO_DEVICE (the
// simulation started after a box was used) is followed at the next
// IsInpOutDriverOpen: the box gets nothing more.
TEST(PortioLibrary, FollowsAChangedDevice) {
  ScratchFolder folder;
  PseudoTerminal box;
  const std::string space = folder.port_space("ports");
  EXPECT_EQ(in_child({{"PORTIO_DEVICE", box.terminal_name()}}, folder.path() + "/stderr",
                     [&](Checks& failed) {
                       Library library;
                       CHILD_CHECK(failed, library.is_open() == 1);
                       library.out32(888, 5);
                       setenv("PORTIO_DEVICE", space.c_str(), 1);
                       CHILD_CHECK(failed, library.is_open() == 1);
                       library.out32(888, 9);
                       CHILD_CHECK(failed, library.inp32(888) == 9);
                     }),
            "");
  EXPECT_EQ(box.arrived(), std::vector<std::uint8_t>{5});
  EXPECT_EQ(driver_test::file_byte(space, 888), 9);
}

// A box that goes away (its line hung up) makes the driver report closed
// with the device and the system's reason; when a box is back at the same
// path (here a link re-pointed to a new terminal) the next check opens it.
TEST(PortioLibrary, ReportsAVanishedBoxClosedAndReopensItWhenBack) {
  ScratchFolder folder;
  auto first = std::make_unique<PseudoTerminal>();
  PseudoTerminal second;
  const std::string link = folder.path() + "/triggerbox";
  ASSERT_EQ(symlink(first->terminal_name().c_str(), link.c_str()), 0);
  const std::string error_file = folder.path() + "/stderr";
  // Two steps, each asked for by the child and answered when done: unplug
  // the first box, then plug the second in at the same path.
  int ask[2], done[2];
  ASSERT_EQ(pipe(ask), 0);
  ASSERT_EQ(pipe(done), 0);
  const pid_t test_side = fork();
  if (test_side == 0) {
    char step;
    if (read(ask[0], &step, 1) != 1) _exit(1);
    first.reset();
    unlink(link.c_str());
    if (write(done[1], "u", 1) != 1 || read(ask[0], &step, 1) != 1) _exit(1);
    const bool linked = symlink(second.terminal_name().c_str(), link.c_str()) == 0;
    _exit(linked && write(done[1], "p", 1) == 1 ? 0 : 1);
  }
  first.reset();  // the helper process holds the first box now
  const auto step = [&] {
    char answer;
    return write(ask[1], "s", 1) == 1 && read(done[0], &answer, 1) == 1;
  };
  EXPECT_EQ(in_child({{"PORTIO_DEVICE", link}}, error_file,
                     [&](Checks& failed) {
                       Library library;
                       library.reason();
                       CHILD_CHECK(failed, library.is_open() == 1);
                       library.out32(888, 1);
                       CHILD_CHECK(failed, step());  // unplugged
                       for (int check = 0; check < 2; ++check) {
                         CHILD_CHECK(failed, library.is_open() == 0);
                         const std::string reason = library.reason();
                         CHILD_CHECK(failed, contains(reason, link) && contains(reason, "Input/output error"));
                       }
                       CHILD_CHECK(failed, step());  // plugged back
                       CHILD_CHECK(failed, library.is_open() == 1);
                       CHILD_CHECK(failed, library.reason().empty());
                       library.out32(888, 2);
                       CHILD_CHECK(failed, library.inp32(888) == 2);
                     }),
            "");
  int status = 0;
  waitpid(test_side, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(second.arrived(), std::vector<std::uint8_t>{2});
  EXPECT_TRUE(lines_of(error_file).empty());  // the caller took the reasons
}

// A user's file that is not a whole port space is refused and left as it is.
TEST(PortioLibrary, RefusesAFileThatIsNoPortSpace) {
  ScratchFolder folder;
  const std::string notes = folder.write("notes.txt", std::string(100, 'x'));
  EXPECT_EQ(in_child({{"PORTIO_DEVICE", notes}}, folder.path() + "/stderr",
                     [&](Checks& failed) {
                       Library library;
                       CHILD_CHECK(failed, library.is_open() == 0);
                       library.out32(888, 1);
                       const std::string reason = library.reason();
                       CHILD_CHECK(failed, contains(reason, notes) && contains(reason, "holds 100 bytes"));
                     }),
            "");
  std::ifstream file(notes, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), std::string(100, 'x'));
}

// A trace file that cannot be opened: the ports still work, and the reason
// is told once, to the caller that asks for it, or else on standard error.
TEST(PortioLibrary, TellsWhyTheTraceFileDidNotOpen) {
  ScratchFolder folder;
  const std::string space = folder.port_space("ports"), trace = folder.path() + "/no-folder/trace";
  for (const bool caller_asks : {true, false}) {
    const std::string error_file = folder.path() + "/stderr";
    EXPECT_EQ(in_child({{"PORTIO_DEVICE", space}, {"PORTIO_TRACE", trace}}, error_file,
                       [&](Checks& failed) {
                         Library library;
                         if (caller_asks) library.reason();
                         CHILD_CHECK(failed, library.is_open() == 1);
                         if (!caller_asks) return;
                         const std::string reason = library.reason();
                         CHILD_CHECK(failed, contains(reason, trace) && contains(reason, "No such file or directory"));
                         CHILD_CHECK(failed, library.reason().empty());
                       }),
              "");
    const auto errors = lines_of(error_file);
    EXPECT_EQ(errors.size(), caller_asks ? 0u : 1u);
    if (!caller_asks && !errors.empty()) {
      EXPECT_TRUE(contains(errors[0], trace)) << errors[0];
    }
  }
}

// What became of each write: done where a device took it, closed (nothing
// written) where none opened.
TEST(PortioLibrary, PortioWriteSaysWhatBecameOfTheByte) {
  ScratchFolder folder;
  const std::string space = folder.port_space("ports"), missing = folder.path() + "/ttyACM7";
  for (const auto& [device, result] :
       {std::pair{space, port_driver::write_done}, {missing, port_driver::write_closed}}) {
    const auto expected = result;  // lambdas capture no structured bindings before C++20
    EXPECT_EQ(in_child({{"PORTIO_DEVICE", device}}, folder.path() + "/stderr",
                       [&](Checks& failed) {
                         Library library;
                         CHILD_CHECK(failed, library.write && library.write(888, 0x1a5) == expected);
                         CHILD_CHECK(failed, library.inp32(888) == (expected == port_driver::write_done ? 0xa5 : 0));
                       }),
              "")
        << device;
  }
}

// A box that stops reading: the write that finds the line full is lost
// within the bound, and the driver reports closed, giving the reason in
// full once and then short, every call failing at once, until the box
// reads again. Nothing that failed reaches the box or the trace.
TEST(PortioLibrary, ABoxThatStopsReadingIsLostUntilItReadsAgain) {
  using Clock = std::chrono::steady_clock;
  ScratchFolder folder;
  PseudoTerminal box;
  const std::string trace = folder.path() + "/trace";
  // The test's side reads the box when the child asks.
  int ask[2], done[2];
  ASSERT_EQ(pipe(ask), 0);
  ASSERT_EQ(pipe(done), 0);
  const pid_t reader = fork();
  if (reader == 0) {
    char step;
    if (read(ask[0], &step, 1) != 1) _exit(1);
    const std::size_t drained = box.arrived(0).size();
    _exit(write(done[1], &drained, sizeof drained) == sizeof drained ? 0 : 1);
  }
  std::size_t sent = 0, drained = 0;
  EXPECT_EQ(in_child({{"PORTIO_DEVICE", box.terminal_name()}, {"PORTIO_TRACE", trace}}, folder.path() + "/stderr",
                     [&](Checks& failed) {
                       Library library;
                       library.reason_entry(nullptr, 0);
                       CHILD_CHECK(failed, library.is_open() == 1);
                       std::int32_t result = port_driver::write_done;
                       Clock::duration took{};
                       for (; sent < 1000000 && result == port_driver::write_done; ++sent) {
                         const auto started = Clock::now();
                         result = library.write(888, static_cast<std::uint8_t>(sent));
                         took = Clock::now() - started;
                       }
                       --sent;
                       CHILD_CHECK(failed, result == port_driver::write_lost);
                       CHILD_CHECK(failed, took < std::chrono::seconds(10));  // a hang, not a loaded machine
                       for (int call = 0; call < 3; ++call) {
                         const auto started = Clock::now();
                         CHILD_CHECK(failed, library.is_open() == 0);
                         CHILD_CHECK(failed, library.write(888, 1) == port_driver::write_lost);
                         CHILD_CHECK(failed, Clock::now() - started < std::chrono::milliseconds(50));
                         const std::string reason = library.reason();
                         CHILD_CHECK(failed, contains(reason, box.terminal_name()) && contains(reason, "took no byte"));
                         CHILD_CHECK(failed, contains(reason, "reset the box") == (call == 0));
                       }
                       CHILD_CHECK(failed, write(ask[1], "r", 1) == 1);
                       CHILD_CHECK(failed, read(done[0], &drained, sizeof drained) == sizeof drained);
                       CHILD_CHECK(failed, library.is_open() == 1);
                       CHILD_CHECK(failed, library.reason().empty());
                       CHILD_CHECK(failed, library.write(888, 77) == port_driver::write_done);
                       if (!failed.str().empty()) failed << "bytes sent " << sent << ", drained " << drained << "\n";
                     }),
            "");
  int status = 0;
  waitpid(reader, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(box.arrived(), std::vector<std::uint8_t>{77});
  const auto traced = traced_writes(trace);
  ASSERT_FALSE(traced.empty());
  EXPECT_EQ(traced.back(), "888 77");
  EXPECT_GT(traced.size(), 1000u);  // the bytes queued before the stall
}

// PortioReason(nullptr, 0) says that the caller shows the lines: nothing
// goes to standard error from then on, and nothing is told. A buffer
// without room asks for the length and tells nothing either.
TEST(PortioLibrary, ACallWithoutABufferTakesTheLinesOffStandardError) {
  ScratchFolder folder;
  const std::string device = folder.path() + "/ttyACM7", error_file = folder.path() + "/stderr";
  EXPECT_EQ(in_child({{"PORTIO_DEVICE", device}}, error_file,
                     [&](Checks& failed) {
                       Library library;
                       CHILD_CHECK(failed, library.reason_entry(nullptr, 0) == 0);
                       CHILD_CHECK(failed, library.is_open() == 0);
                       char none[1];
                       const std::size_t length = library.reason_entry(none, 0);
                       const std::string reason = library.reason();
                       CHILD_CHECK(failed, length == reason.size() && contains(reason, "Fix: check the name"));
                     }),
            "");
  EXPECT_TRUE(lines_of(error_file).empty());
}

// A FIFO named as the trace, which nobody reads: refused with a reason at
// once, and the ports work without a trace.
TEST(PortioLibrary, RefusesATraceThatIsNoRegularFileWithoutWaiting) {
  ScratchFolder folder;
  const std::string space = folder.port_space("ports"), fifo = folder.path() + "/trace-fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(in_child({{"PORTIO_DEVICE", space}, {"PORTIO_TRACE", fifo}}, folder.path() + "/stderr",
                     [&](Checks& failed) {
                       alarm(10);  // a blocked open would otherwise hang the test
                       Library library;
                       library.reason_entry(nullptr, 0);
                       const auto started = std::chrono::steady_clock::now();
                       CHILD_CHECK(failed, library.is_open() == 1);
                       CHILD_CHECK(failed, library.write(888, 3) == port_driver::write_done);
                       CHILD_CHECK(failed, std::chrono::steady_clock::now() - started < std::chrono::seconds(1));
                       const std::string reason = library.reason();
                       CHILD_CHECK(failed, contains(reason, fifo) && contains(reason, "not a regular file"));
                     }),
            "");
  EXPECT_EQ(driver_test::file_byte(space, 888), 3);
}

}  // namespace

namespace {

// The library as a late caller at process exit meets it: one whose own
// teardown runs after the library's (a pulse writer loaded before it, ending
// its pulses in a static destructor). Its exit handler is registered before
// the library is loaded, so it runs after the library's static destructors.
const Library* late_library = nullptr;

void call_after_the_library_ended() {
  Checks failed;
  const Library& library = *late_library;
  library.out32(888, 9);
  CHILD_CHECK(failed, library.write(888, 9) == port_driver::write_closed);
  CHILD_CHECK(failed, library.is_open() == 0);
  CHILD_CHECK(failed, library.inp32(888) == 0);
  CHILD_CHECK(failed, library.reason_entry(nullptr, 0) == 0);
  CHILD_CHECK(failed, contains(library.reason(), "has ended"));
  send_report(failed.str() + "called late\n");
}

// The port space and a terminal (which keeps the library loaded until
// exit): the late calls report closed and reach no device.
TEST(PortioLibrary, ReportsClosedToCallsAfterItsTeardown) {
  ScratchFolder folder;
  PseudoTerminal box;
  const std::string space = folder.port_space("ports");
  for (const std::string& device : {space, box.terminal_name()}) {
    EXPECT_EQ(in_child({{"PORTIO_DEVICE", device}}, folder.path() + "/stderr",
                       [&](Checks& failed) {
                         std::atexit(call_after_the_library_ended);
                         late_library = new Library;  // never closed: the process ends with it
                         CHILD_CHECK(failed, late_library->is_open() == 1);
                         late_library->out32(888, 4);
                       },
                       Ending::through_exit),
              "called late\n")
        << device;
  }
  EXPECT_EQ(driver_test::file_byte(space, 888), 4);
  EXPECT_EQ(box.arrived(), std::vector<std::uint8_t>{4});
}

}  // namespace

namespace {

// The modules load the library afresh at every call: a bad trace path is
// told at the first call that meets it, once per path, not at every call.
TEST(PortioLibrary, TellsABadTracePathOncePerPath) {
  ScratchFolder folder;
  const std::string space = folder.port_space("ports");
  const std::string first = folder.path() + "/no-folder/trace", second = folder.path() + "/no-folder/other";
  EXPECT_EQ(in_child({{"PORTIO_DEVICE", space}}, folder.path() + "/stderr",
                     [&](Checks& failed) {
                       std::map<std::string, int> told;
                       for (const std::string& trace : {first, second, first}) {
                         setenv("PORTIO_TRACE", trace.c_str(), 1);
                         for (int call = 0; call < 5; ++call) {
                           Library library;
                           library.reason_entry(nullptr, 0);
                           CHILD_CHECK(failed, library.is_open() == 1);
                           if (contains(library.reason(), trace)) ++told[trace];
                         }
                       }
                       CHILD_CHECK(failed, told[first] == 1);
                       CHILD_CHECK(failed, told[second] == 1);
                     }),
            "");
}

}  // namespace
