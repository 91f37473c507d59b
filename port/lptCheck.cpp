// lptCheck(address[, 'loopback'[, pinout]]): a lab's check before an
// experiment (port/check.h). Prints the table, or returns it as a struct
// array with one element per row.
#include <cmath>
#include <cstring>

#include "host/port_mex.h"
#include "port/check.h"

namespace {

constexpr char module_name[] = "lptCheck";
constexpr char loopback_word[] = "loopback";
const char* const field_names[] = {"item", "result", "detail", "fix"};

// Raised while the call holds nothing: a host may end it without running
// destructors.
[[noreturn]] void refuse(const char* identifier_suffix, const char* message) {
  port::raise_port_error(module_name, identifier_suffix, message);
}

bool is_loopback_word(const mxArray* input) {
  if (!mxIsChar(input)) return false;
  char word[sizeof loopback_word + 1] = {};
  return mxGetNumberOfElements(input) == sizeof loopback_word - 1 && mxGetString(input, word, sizeof word) == 0 &&
         std::strcmp(word, loopback_word) == 0;
}

// A lab's pinout: one row per wire, [data pin, status pin]. Pins that are no
// data or status pins are the check's to report, as a row.
bool is_pinout(const mxArray* input) {
  return mxIsDouble(input) && !mxIsComplex(input) && mxGetNumberOfDimensions(input) == 2 &&
         mxGetDimensions(input)[1] == 2 && mxGetDimensions(input)[0] > 0;
}

loopback::pinout read_pinout(const mxArray* input) {
  const auto wires = static_cast<std::size_t>(mxGetDimensions(input)[0]);
  const double* pins = mxGetPr(input);
  loopback::pinout given;
  // A number that is no whole pin number becomes -1, which no pin is.
  const auto pin = [](double number) {
    return number >= 0 && number <= 99 && number == std::trunc(number) ? static_cast<int>(number) : -1;
  };
  for (std::size_t i = 0; i < wires; ++i) given.push_back({pin(pins[i]), pin(pins[wires + i])});
  return given;
}

mxArray* rows_struct(const std::vector<port_check::row>& rows) {
  mxArray* result = mxCreateStructMatrix(rows.size(), 1, 4, const_cast<const char**>(field_names));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const port_check::row& r = rows[i];
    mxSetField(result, i, "item", mxCreateString(r.item.c_str()));
    mxSetField(result, i, "result", mxCreateString(port_check::verdict_name(r.status)));
    mxSetField(result, i, "detail", mxCreateString(r.detail.c_str()));
    mxSetField(result, i, "fix", mxCreateString(r.fix.c_str()));
  }
  return result;
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (nrhs < 1 || nrhs > 3) refuse(":inputCount", "lptCheck takes an address, then optionally 'loopback' and a pinout.");
  if (nlhs > 1) refuse(":outputCount", "lptCheck gives one output: the rows as a struct array.");
  const port_mex::port_arguments arguments = port_mex::read_arguments(1, prhs);
  if (const port::refusal* problem = port::first_refused_input(1, arguments.input))
    refuse(problem->identifier_suffix, problem->message);
  if (nrhs >= 2 && !is_loopback_word(prhs[1])) refuse(":notLoopback", "The second input must be 'loopback'.");
  if (nrhs == 3 && !is_pinout(prhs[2]))
    refuse(":pinout", "The pinout must be a real N-by-2 matrix: one row per wire, [data pin, status pin].");
  port::warn_about_conversions(module_name, 1, arguments.input);

  port_check::request asked{port_host::read_io_lib(), port::port_address(arguments.input[port::IN_ADDRESS].first)};
  asked.loopback = nrhs >= 2;
  if (nrhs == 3) asked.pinout = read_pinout(prhs[2]);
  const std::vector<port_check::row> rows = port_check::run(asked);
  if (nlhs == 1)
    plhs[0] = rows_struct(rows);
  else
    mexPrintf("%s", port_check::table(rows).c_str());
}
