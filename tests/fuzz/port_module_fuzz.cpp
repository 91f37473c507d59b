// Fuzzes one port module (chosen at build time: FUZZ_LPTSTROBE, FUZZ_LPTSENSE
// or FUZZ_LPTHOLD) through the substitute host and the test drivers. The
// bytes decide the inputs, the outputs asked for, and IO_LIB: a test driver,
// a variant lacking an export or reporting itself closed, a missing file, a
// file that is no library, text that is empty or holds odd bytes, or no text
// at all. Every call must give the module's message for the first thing
// wrong, or the documented writes; either way it leaves no reference on any
// library and nothing for the host to reclaim.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_arrays.h"
#include "tests/port/port_test_support.h"

namespace {

namespace sh = substitute_host;
using namespace port_test;
using fuzz::require;

struct module_rules {
  int min_inputs, max_inputs, max_outputs;
  bool binds_first;  // before its argument checks
  const char* load_failure;
  enum { PULSE, READ, HOLD } action;
};

#if defined(FUZZ_LPTSTROBE)
constexpr module_rules rules{2, 4, 0, false, "LoadLibrary Failed. Check IO_LIB.\n", module_rules::PULSE};
#elif defined(FUZZ_LPTSENSE)
constexpr module_rules rules{1, 1, 1, true, "LoadLibrary Failed. Check IO_LIB.\n", module_rules::READ};
#elif defined(FUZZ_LPTHOLD)
constexpr module_rules rules{2, 2, 0, true, "LoadLibrary Failed.\n", module_rules::HOLD};
#endif

// How the binding must end for one IO_LIB.
struct io_lib_case {
  enum { BINDS, FAILS_WITH, FAILS_SOMEHOW, BINDS_OR_FAILS_TO_LOAD } outcome;
  const char* message;  // for FAILS_WITH; null: the module's load failure
};

constexpr char not_found[] = "IO_LIB not found or is nor global variable.";
constexpr char no_out32[] = "GetProcAddress for Oup32 Failed.\n";
constexpr char no_inp32[] = "GetProcAddress for Inp32 Failed.\n";
constexpr char no_is_open[] = "GetProcAddress for IsOpen Failed.\n";
constexpr char closed[] = "Parellel Port library is not loaded.(Try running as an administrator).\n";

constexpr std::size_t io_lib_choices = 14;

// Sets IO_LIB as the bytes choose and says how the binding must end. Writes
// are read from the full driver only, since the fuzzer holds it; the spare
// driver, never held, shows a reference left behind.
io_lib_case set_io_lib(std::size_t choice, fuzz::Bytes& bytes, bool& on_full_driver) {
  on_full_driver = false;
  sh::clear_globals();
  auto text = [](const std::string& value) { sh::set_global("IO_LIB", sh::text(value)); };
  switch (choice) {
    case 0: return {io_lib_case::FAILS_WITH, not_found};
    case 1: on_full_driver = true; text(full_driver); return {io_lib_case::BINDS, nullptr};
    case 2: text(spare_driver); return {io_lib_case::BINDS, nullptr};
    case 3: text(driver_without_out32); return {io_lib_case::FAILS_WITH, no_out32};
    case 4: text(driver_without_inp32); return {io_lib_case::FAILS_WITH, no_inp32};
    case 5: text(driver_without_ports); return {io_lib_case::FAILS_WITH, no_out32};
    case 6: text(driver_without_is_open); return {io_lib_case::FAILS_WITH, no_is_open};
    case 7: text(closed_driver); return {io_lib_case::FAILS_WITH, closed};
    case 8: text("/nonexistent/port_driver_library"); return {io_lib_case::FAILS_WITH, nullptr};
    case 9: text(""); return {io_lib_case::FAILS_WITH, nullptr};
    case 10: text(__FILE__); return {io_lib_case::FAILS_WITH, nullptr};  // a file, but no library
    case 11: text(std::string("\xff\xfe/\x01\x7f", 5)); return {io_lib_case::FAILS_WITH, nullptr};
    case 12:
      // The spare driver's path, then a NUL and more: read as a C string it
      // names the driver, whole it names no file.
      sh::set_global("IO_LIB", sh::text(spare_driver + std::string(1, '\0') + "tail"));
      return {io_lib_case::BINDS_OR_FAILS_TO_LOAD, nullptr};
    default:
      // Any array: mostly no text at all, else short text that names no library.
      sh::set_global("IO_LIB", fuzz::array(bytes, {4, false}));
      return {io_lib_case::FAILS_SOMEHOW, nullptr};
  }
}

// The low bits of a host number truncated toward zero through a 64-bit
// integer, NaN and out-of-range values giving 0.
std::uint16_t low_bits(double value, std::uint16_t mask) {
  if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0)) return 0;
  return static_cast<std::uint16_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(value)) & mask);
}

// The byte a writing module puts out: its second input.
std::uint16_t value_of(const std::vector<const mxArray*>& inputs) { return low_bits(sh::values_of(inputs[1])[0], 0xff); }

// Whether the module can read the call's arguments: the counts are right and
// every input is a non-empty real numeric array. `questionable` marks an
// address, duration or delay that is NaN or infinite, which a module may
// refuse with a message of its own or convert as documented.
bool arguments_readable(int nlhs, const std::vector<const mxArray*>& inputs, bool& questionable) {
  questionable = false;
  const int nrhs = static_cast<int>(inputs.size());
  if (nrhs < rules.min_inputs || nrhs > rules.max_inputs || nlhs > rules.max_outputs) return false;
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    const mxArray* input = inputs[k];
    if (!mxIsNumeric(input) || mxIsComplex(input) || mxIsSparse(input) || mxIsEmpty(input)) return false;
    questionable |= k != 1 && !std::isfinite(sh::values_of(input)[0]);
  }
  return true;
}

void check_no_reference_left() {
  for (const char* library : {spare_driver, driver_without_out32, driver_without_inp32, driver_without_ports,
                              driver_without_is_open, closed_driver})
    require(!library_loaded(library), std::string("a reference left on ") + library);
}

void check_writes(const std::vector<recorded_write>& writes, const std::vector<recorded_write>& expected) {
  bool same = writes.size() == expected.size();
  for (std::size_t k = 0; same && k < writes.size(); ++k)
    same = writes[k].address == expected[k].address && writes[k].value == expected[k].value;
  std::string text;
  for (const recorded_write& w : writes) text += " (" + std::to_string(w.address) + ", " + std::to_string(w.value) + ")";
  require(same, "writes:" + text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static DriverRecorder driver(full_driver);
  fuzz::Bytes bytes(data, size);

  for (int calls = 1 + bytes.choose(3); calls > 0; --calls) {
    bool on_full_driver;
    const std::size_t io_lib_choice = bytes.choose(io_lib_choices);
    const io_lib_case io_lib = set_io_lib(io_lib_choice, bytes, on_full_driver);
    const int nlhs = static_cast<int>(bytes.choose(3));
    std::vector<const mxArray*> inputs(bytes.choose(6));
    for (std::size_t k = 0; k < inputs.size(); ++k)
      // Durations and delays stay short, so that every pulse ends within the run.
      inputs[k] = fuzz::array(bytes, {16, rules.action == module_rules::PULSE && k >= 2});

    bool questionable;
    const bool readable = arguments_readable(nlhs, inputs, questionable);
    const std::uint16_t address = readable ? low_bits(sh::values_of(inputs[0])[0], 0xffff) : 0;
    const std::uint16_t port_value = static_cast<std::uint16_t>(bytes.next() | bytes.next() << 8);
    driver.clear();
    driver.set_port(address, port_value);

    fuzz::set_context("IO_LIB case " + std::to_string(io_lib_choice) + ", " + fuzz::describe(nlhs, inputs));
    const sh::CallResult result = sh::call(nlhs, inputs);
    fuzz::context += ": " + result.message;
    sh::run_exit_handler();  // every pulse ends and its worker is joined
    require(!result.wrote_past_slots, "stored past the output slots");
    require(result.unfreed == 0 && result.unreleased_variables == 0, "left memory for the host to reclaim");
    check_no_reference_left();

    if (!readable && !rules.binds_first) {
      require(result.failed && !result.message.empty(), "unreadable arguments accepted");
    } else if (io_lib.outcome == io_lib_case::FAILS_WITH && !(questionable && !rules.binds_first)) {
      const std::string expected = io_lib.message ? io_lib.message : rules.load_failure;
      require(result.message == expected, "expected \"" + expected + "\", got \"" + result.message + "\"");
    } else if (io_lib.outcome == io_lib_case::FAILS_WITH || io_lib.outcome == io_lib_case::FAILS_SOMEHOW) {
      require(result.failed && !result.message.empty(), "bound to an IO_LIB that names no library");
    } else if (result.failed) {
      require(!result.message.empty(), "failed without a message");
      require(!readable || questionable ||
                  (io_lib.outcome == io_lib_case::BINDS_OR_FAILS_TO_LOAD && result.message == rules.load_failure),
              "refused: " + result.message);
    } else {
      require(readable, "unreadable arguments accepted");
    }
    if (result.failed) {
      if (on_full_driver) check_writes(driver.writes(), {});
      continue;
    }

    if (rules.action == module_rules::READ) {
      const mxArray* byte = result.outputs[0];
      require(byte && mxIsDouble(byte) && sh::dims_of(byte) == std::vector<mwSize>{1, 1}, "no 1 x 1 double read");
      if (on_full_driver) require(mxGetScalar(byte) == (port_value & 0xff), "read a byte the port does not hold");
    }
    if (!on_full_driver) continue;
    switch (rules.action) {
      case module_rules::READ: check_writes(driver.writes(), {}); break;
      case module_rules::HOLD: check_writes(driver.writes(), {{0, address, value_of(inputs)}}); break;
      case module_rules::PULSE:
        check_writes(driver.writes(), {{0, address, value_of(inputs)}, {0, address, 0}});
        break;
    }
  }
  sh::reset();
  return 0;
}
