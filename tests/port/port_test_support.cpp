/*
 * Support code for the port module tests. It names driver libraries through the global IO_LIB,
 * calls the module inside a substitute host, and checks what the call reports, writes and leaves
 * behind. DriverRecorder looks up a driver's test exports by name and holds its own reference on
 * the library, so the record inside that library outlives a module's release of it. The expect
 * functions build on this: they set IO_LIB, make the call, then compare messages, identifiers,
 * warnings, host counters and loaded libraries. The fixtures give each test a reset host and run
 * the exit handler before resetting it again.
 */
#include "tests/port/port_test_support.h"

#include <cstdlib>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

// The cast takes the caller's word for the signature, so Entry must match the export in the test
// driver exactly; a mismatch would compile and misbehave only when called.
template <typename Entry>
Entry driver_entry(port_platform::library_handle library, const char* name) {
  auto entry = reinterpret_cast<Entry>(port_platform::find_entry(library, name));
  if (!entry) throw std::runtime_error(std::string("test driver lacks ") + name);
  return entry;
}

}  // namespace

namespace port_test {

using namespace substitute_host;

const char* const full_driver = TEST_DRIVER_FULL;
const char* const spare_driver = TEST_DRIVER_SPARE;
const char* const driver_without_out32 = TEST_DRIVER_WITHOUT_OUT32;
const char* const driver_without_inp32 = TEST_DRIVER_WITHOUT_INP32;
const char* const driver_without_ports = TEST_DRIVER_WITHOUT_PORTS;
const char* const driver_without_is_open = TEST_DRIVER_WITHOUT_IS_OPEN;
const char* const closed_driver = TEST_DRIVER_CLOSED;
const char* const closed_driver_with_reason = TEST_DRIVER_CLOSED_WITH_REASON;
const char* const reporting_driver = TEST_DRIVER_REPORTING;
const char* const not_a_library = NOT_A_LIBRARY;

// Ask only after the module has had its chance to release the library: the answer covers
// references held by anyone in the process, a DriverRecorder included.
bool library_loaded(const char* path) {
#ifdef _WIN32
  // GetModuleHandleA adds no reference, so nothing has to be given back here.
  return GetModuleHandleA(path) != nullptr;
#else
  // RTLD_NOLOAD yields a handle only if the library is already loaded, but that handle counts as a
  // reference. Without the dlclose, asking would itself keep the library loaded and spoil later
  // checks.
  void* library = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (library) dlclose(library);
  return library != nullptr;
#endif
}

void use_driver(const char* path) { set_global("IO_LIB", text(path)); }

void set_environment(const char* name, const char* value) {
#ifdef _WIN32
  // On Windows, giving _putenv_s an empty value removes the variable, which is how null unsets it
  // here.
  _putenv_s(name, value ? value : "");
#else
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
#endif
}

// Throwing on a failed load means the destructor never runs for that object, so it only ever
// releases a handle that was really loaded.
DriverRecorder::DriverRecorder(const char* path) : library_(port_platform::load_library(path)) {
  if (!library_) throw std::runtime_error(std::string("cannot load ") + path);
}

DriverRecorder::~DriverRecorder() { port_platform::release_library(library_); }

std::vector<recorded_write> DriverRecorder::writes() const {
  // The export returns the record's full length whatever the capacity, so it is called twice: once
  // for the size, once for the data. With three writes recorded, the first call returns 3 and
  // never touches the null pointer, because its loop stops at capacity 0; the second fills three
  // slots.
  auto copy = driver_entry<std::size_t (*)(recorded_write*, std::size_t)>(library_, "test_driver_copy_record");
  std::vector<recorded_write> record(copy(nullptr, 0));
  record.resize(copy(record.data(), record.size()));
  return record;
}

// Sets what Inp32 will read at the address without adding to the record, so it never shows up in
// writes().
void DriverRecorder::set_port(std::uint16_t address, std::uint16_t value) const {
  driver_entry<void (*)(std::uint16_t, std::uint16_t)>(library_, "test_driver_set_port")(address, value);
}

void DriverRecorder::use_clock(std::int64_t (*clock)()) const {
  driver_entry<void (*)(std::int64_t (*)())>(library_, "test_driver_use_clock")(clock);
}

void DriverRecorder::fail_writes(std::int32_t outcome) const {
  driver_entry<void (*)(std::int32_t)>(library_, "test_driver_fail_writes")(outcome);
}

// Besides emptying the record, this zeroes the ports, lets writes succeed again and reopens the
// driver. A clock set through use_clock stays in place.
void DriverRecorder::clear() const { driver_entry<void (*)()>(library_, "test_driver_clear")(); }

void expect_clean_success(const CallResult& result) {
  // ASSERT leaves only this function, so a caller carries on after a failed call and must not
  // assume success.
  ASSERT_FALSE(result.failed) << result.message;
  EXPECT_EQ(result.unfreed, 0);
  EXPECT_EQ(result.unreleased_variables, 0);
  EXPECT_FALSE(result.wrote_past_slots);
}

namespace {

// What the platform itself says when `path` is loaded: the reason the
// module's warning must pass on.
std::string reason_for(const char* path) {
  // The failure is provoked here so that the expected text comes from the running platform instead
  // of being fixed in the test. The reason is read straight after the failed load, before another
  // load can replace it.
  EXPECT_EQ(port_platform::load_library(path), nullptr) << path;
  const std::string reason = port_platform::failure_reason();
  EXPECT_FALSE(reason.empty());
  return reason;
}

std::string not_loaded(const char* path, const std::string& reason) {
  return std::string("Could not load the port driver library \"") + path + "\" named by IO_LIB: " + reason;
}

std::string not_exported(const char* path, const char* name) {
  return std::string("The port driver library \"") + path + "\" named by IO_LIB does not export " + name + ".";
}

}  // namespace

// The expected texts are compared character for character, spelling and trailing newline included.
// The load failure message is a parameter, while the other messages are shared by all modules
// tested here.
void expect_binding_failures(const std::vector<const mxArray*>& inputs, int nlhs, const char* module_name,
                             const char* load_failure_message) {
  struct failing_io_lib {
    const char* what;
    mxArray* io_lib;  // null: no global IO_LIB
    const char* message;
    const char* warning_reason;  // after the module name; null: no warning
    std::string warning;
    const char* error_reason;  // the error's identifier after the module name
  };
  constexpr char missing_file[] = "/nonexistent/port_driver_library";
  // Where both port entries are missing, the expected texts name Out32, so a module has to look
  // for it before Inp32.
  const failing_io_lib cases[] = {
      {"IO_LIB undefined", nullptr, "IO_LIB not found or is nor global variable.", nullptr, "", ":ioLibMissing"},
      {"IO_LIB not text", scalar(888), "IO_LIB must be text: the path of the port driver library.", nullptr, "",
       ":ioLibNotText"},
      // Read column by column, the rows "/lib/a.so" and "/lib/b.so" would be
      // "//lliibb//ab..ssoo".
      {"IO_LIB of two rows", text_array({2, 9}, "//lliibb//ab..ssoo"),
       "IO_LIB must be one row of text: the path of the port driver library.", nullptr, "", ":ioLibNotOneRow"},
      {"no such file", text(missing_file), load_failure_message, ":libraryNotLoaded",
       not_loaded(missing_file, reason_for(missing_file)), ":libraryNotLoaded"},
      {"a file that is no library", text(not_a_library), load_failure_message, ":libraryNotLoaded",
       not_loaded(not_a_library, reason_for(not_a_library)), ":libraryNotLoaded"},
      // Loading "" would give the host program itself.
      {"IO_LIB empty", text(""), load_failure_message, ":libraryNotLoaded", not_loaded("", "IO_LIB is empty"),
       ":libraryNotLoaded"},
      {"no Out32", text(driver_without_out32), "GetProcAddress for Oup32 Failed.\n", ":entryPointMissing",
       not_exported(driver_without_out32, "Out32"), ":entryPointMissing"},
      {"no Inp32", text(driver_without_inp32), "GetProcAddress for Inp32 Failed.\n", ":entryPointMissing",
       not_exported(driver_without_inp32, "Inp32"), ":entryPointMissing"},
      {"neither Out32 nor Inp32", text(driver_without_ports), "GetProcAddress for Oup32 Failed.\n",
       ":entryPointMissing", not_exported(driver_without_ports, "Out32"), ":entryPointMissing"},
      {"no IsInpOutDriverOpen", text(driver_without_is_open), "GetProcAddress for IsOpen Failed.\n",
       ":entryPointMissing", not_exported(driver_without_is_open, "IsInpOutDriverOpen"), ":entryPointMissing"},
      // The driver's own reason where it gives one (through the optional
      // PortioReason), and a warning all the same where it does not.
      {"driver closed", text(closed_driver),
       "Parellel Port library is not loaded.(Try running as an administrator).\n", ":driverClosed",
       "The port driver reports that it cannot reach the ports: the driver gives no reason.", ":driverClosed"},
      {"driver closed with its reason", text(closed_driver_with_reason),
       "Parellel Port library is not loaded.(Try running as an administrator).\n", ":driverClosed",
       "The port driver reports that it cannot reach the ports: portio: cannot open /dev/ttyUSB0: No such file or "
       "directory. Fix: plug the box in",
       ":driverClosed"},
  };
  // A call that reaches an open driver first: no reason counts as told.
  use_driver(full_driver);
  call(nlhs, inputs);
  for (const failing_io_lib& c : cases) {
    SCOPED_TRACE(c.what);
    // Clearing first makes the case with a null io_lib a true absence; otherwise the driver named
    // before the loop would still be found.
    clear_globals();
    if (c.io_lib) set_global("IO_LIB", c.io_lib);
    const CallResult result = call(nlhs, inputs);
    EXPECT_TRUE(result.failed);
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(result.identifier, std::string(module_name) + c.error_reason);
    if (c.warning_reason) {
      // Stops the whole table on a wrong count, because the next lines index the first warning.
      ASSERT_EQ(result.warnings.size(), 1u);
      EXPECT_EQ(result.warnings[0].identifier, std::string(module_name) + c.warning_reason);
      EXPECT_EQ(result.warnings[0].message, c.warning);
    } else {
      EXPECT_TRUE(result.warnings.empty());
    }
    EXPECT_EQ(result.unfreed, 0);
    EXPECT_EQ(result.unreleased_variables, 0);
    EXPECT_FALSE(result.wrote_past_slots);
    // The full driver is left out of this list because a fixture or recorder may rightly be
    // holding it.
    for (const char* variant : {driver_without_out32, driver_without_inp32, driver_without_ports,
                                driver_without_is_open, closed_driver, closed_driver_with_reason})
      EXPECT_FALSE(library_loaded(variant)) << variant;
  }
}

void expect_rejected(const std::vector<rejected_call>& calls) {
  // A second recorder beside the fixture's is harmless: references add up, and both read the same
  // record in the one loaded library.
  DriverRecorder recorder(full_driver);
  for (const rejected_call& c : calls) {
    SCOPED_TRACE(c.what);
    // Once against the recorded driver (nothing written), once against the
    // spare one (no reference kept).
    for (const char* driver : {full_driver, spare_driver}) {
      recorder.clear();
      use_driver(driver);
      const CallResult result = call(c.nlhs, c.inputs);
      EXPECT_TRUE(result.failed);
      EXPECT_EQ(result.message, c.message);
      EXPECT_EQ(result.identifier, c.identifier);
      EXPECT_EQ(result.unfreed, 0);
      EXPECT_EQ(result.unreleased_variables, 0);
      EXPECT_FALSE(result.wrote_past_slots);
      EXPECT_TRUE(result.warnings.empty());
      EXPECT_TRUE(recorder.writes().empty());
      EXPECT_FALSE(library_loaded(spare_driver));
    }
  }
}

warned_call expect_warned(const converted_call& c, int nlhs) {
  DriverRecorder recorder(full_driver);
  use_driver(full_driver);
  warned_call done{call(nlhs, c.inputs), {}};
  run_exit_handler();
  // Read after the exit handler, so writes that a pulse makes after the call has returned are
  // included.
  done.writes = recorder.writes();
  expect_clean_success(done.result);
  if (c.identifier.empty()) {
    // The message is evaluated only when the expectation fails, that is when there is at least one
    // warning, so at(0) finds one.
    EXPECT_TRUE(done.result.warnings.empty()) << done.result.warnings.at(0).message;
    return done;
  }
  // ASSERT needs a function returning void, so the count is only expected here and the test below
  // guards the indexing.
  EXPECT_EQ(done.result.warnings.size(), 1u);
  if (!done.result.warnings.empty()) {
    EXPECT_EQ(done.result.warnings[0].identifier, c.identifier);
    EXPECT_EQ(done.result.warnings[0].message, c.message);
  }

  recorder.clear();
  use_driver(spare_driver);
  make_warning_an_error(c.identifier);
  const CallResult refused = call(nlhs, c.inputs);
  make_warning_an_error("");
  run_exit_handler();
  EXPECT_TRUE(refused.failed);
  EXPECT_EQ(refused.identifier, c.identifier);
  EXPECT_EQ(refused.message, c.message);
  EXPECT_EQ(refused.unfreed, 0);
  EXPECT_EQ(refused.unreleased_variables, 0);
  EXPECT_TRUE(recorder.writes().empty());
  EXPECT_FALSE(library_loaded(spare_driver));
  // Restores the driver the caller had named, so its later calls do not reach the spare one.
  use_driver(full_driver);
  return done;
}

void PortModuleTest::SetUp() {
  // The reset comes first, so that IO_LIB is set in the fresh host. The recorder, a fixture
  // member, already exists by now and is destroyed only after TearDown, which keeps the full
  // driver loaded throughout.
  reset();
  driver.clear();
  use_driver(full_driver);
}

void PortModuleTest::TearDown() {
  // Ends what the module still has running before the host state it belongs to is reset.
  run_exit_handler();
  reset();
}

void PulseModuleTest::SetUp() {
  // The base set-up must come first: it names the driver that the timing call below binds to. The
  // threshold is in milliseconds, so 1e6 gives the 1000 s promised in the header.
  PortModuleTest::SetUp();
  set_environment("LPTSTROBE_PRIORITY", "0");
  const CallResult set = call(0, {text("timing"), text("threshold"), scalar(1e6)});
  ASSERT_FALSE(set.failed) << set.message;
}

void PulseModuleTest::TearDown() {
  // The base runs the exit handler while the priority variable is still set; only then is it
  // removed, so that it does not leak into other tests.
  PortModuleTest::TearDown();
  set_environment("LPTSTROBE_PRIORITY", nullptr);
}

}  // namespace port_test
