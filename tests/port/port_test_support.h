// What the port module tests share: the test driver variants, a recorder on
// the driver's writes, and the binding-failure table that every module must
// pass.
#ifndef TESTS_PORT_TEST_SUPPORT_H
#define TESTS_PORT_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "port/platform.h"
#include "substitute_host.h"
#include "tests/port/recorded_write.h"

namespace port_test {

// Paths of the built test driver variants.
extern const char* const full_driver;   // the tests hold it to read its record
extern const char* const spare_driver;  // the same driver, never held: shows whether modules release it
extern const char* const driver_without_out32;
extern const char* const driver_without_inp32;
extern const char* const driver_without_ports;  // neither Out32 nor Inp32
extern const char* const driver_without_is_open;
extern const char* const closed_driver;
extern const char* const closed_driver_with_reason;  // exports PortioReason
// Open, exporting PortioWrite and PortioReason; DriverRecorder::fail_writes
// makes its writes fail.
extern const char* const reporting_driver;
extern const char* const not_a_library;  // an existing file that is no library

// Whether the library at `path` is loaded in this process, asked without
// taking a reference.
bool library_loaded(const char* path);

void use_driver(const char* path);  // sets the global IO_LIB

// Sets an environment variable of this process; null unsets it.
void set_environment(const char* name, const char* value);

// Holds a reference on a test driver and reads what was written through it.
class DriverRecorder {
 public:
  explicit DriverRecorder(const char* path);
  ~DriverRecorder();
  DriverRecorder(const DriverRecorder&) = delete;
  DriverRecorder& operator=(const DriverRecorder&) = delete;

  std::vector<recorded_write> writes() const;
  void set_port(std::uint16_t address, std::uint16_t value) const;
  void clear() const;
  // The clock the record's times come from (nanoseconds); null: the steady clock.
  void use_clock(std::int64_t (*clock)()) const;
  // The reporting driver only: PortioWrite's writes end with `outcome`, and
  // a failed one closes the driver; write_done opens it again.
  void fail_writes(std::int32_t outcome) const;

 private:
  port_platform::library_handle library_;
};

// Every module starts each call by binding; these are the ways it can fail.
// Calls the module with `inputs` under each failing IO_LIB and checks the
// exact message, the warning that says why (identifier starting with
// `module_name`), that no library stays loaded and no host memory is left.
void expect_binding_failures(const std::vector<const mxArray*>& inputs, int nlhs, const char* module_name,
                             const char* load_failure_message);

// A call that must fail with `message` and `identifier` after the module has bound (or before
// it binds), and must write nothing and leave no reference behind.
struct rejected_call {
  const char* what;
  std::vector<const mxArray*> inputs;
  int nlhs;
  std::string message;
  std::string identifier;
};
void expect_rejected(const std::vector<rejected_call>& calls);

// A call whose inputs the conversion changes: what the one warning says.
// `identifier` is empty where no warning is due.
struct converted_call {
  const char* what;
  std::vector<const mxArray*> inputs;
  std::string identifier;
  std::string message;
};

// What a converted call did: the call itself, and the writes it made before
// its exit handler, if any, returned.
struct warned_call {
  substitute_host::CallResult result;
  std::vector<recorded_write> writes;
};

// Calls the module with `c.inputs` (against the full driver, as the caller
// left it) and checks that it succeeded with exactly
// the warning `c` names (or none), then runs the exit handler, so that any
// pulse has ended. Where a warning is due, calls again with that warning made
// an error, against the spare driver: the call must end with it, having
// written nothing and keeping no library loaded.
warned_call expect_warned(const converted_call& c, int nlhs);

// Fresh host and a cleared full driver named by IO_LIB for every test.
class PortModuleTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  DriverRecorder driver{full_driver};
};

// For lptStrobe: workers at normal priority and a late threshold of 1000 s,
// so that a busy test machine gives no timing warning the test did not ask
// for (tests that want them set their own).
class PulseModuleTest : public PortModuleTest {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// Asserts that a call succeeded and left nothing to the host's reclaiming.
void expect_clean_success(const substitute_host::CallResult& result);

}  // namespace port_test

#endif
