/*
 * Plays the host for a module in memory and records what the module does with it. A caller builds
 * inputs with the substitute_host functions, runs call() and reads the CallResult; in between,
 * mexFunction reaches the same arrays, globals and blocks through the extern "C" functions. call()
 * points `current` at that result, which decides where warnings and allocation counts go. A host
 * error travels as a HostError exception that call() turns into a failed result, while misuse of
 * the host throws std::logic_error, which call() does not catch. All of this state is shared and
 * unlocked, so calls must not overlap.
 */
#include "substitute_host.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>

// One type serves every class: numeric and logical arrays fill `values`, char arrays `text`,
// structs `fields`. The field pointers do not own; `arrays` owns the arrays they point to.
struct mxArray_tag {
  mxClassID class_id = mxDOUBLE_CLASS;
  bool complex = false;
  bool sparse = false;
  std::vector<mwSize> dims;
  std::vector<double> values;  // numeric values, held as doubles whatever the class
  std::string text;            // characters of a char array
  std::map<std::string, mxArray*> fields;  // fields of a 1 x 1 struct
};

namespace substitute_host {
namespace {

// Owns the arrays handed out. Holding them by unique_ptr keeps each mxArray* valid while the
// vector grows or another array is erased.
std::vector<std::unique_ptr<mxArray>> arrays;
std::map<std::string, mxArray*> globals;
// Who took a block: mxMalloc and mxCalloc (host) or module_malloc (module). Each kind must be
// given back through its own free function, which untrack() enforces.
enum class taken_by { host, module };
std::map<void*, taken_by> live_blocks;
// Copies handed out by mexGetVariable that the module has not destroyed yet; call() reports how
// many are left.
std::set<mxArray*> call_variables;
CallResult* current = nullptr;
std::vector<HostWarning> warnings_outside_calls;  // given by an exit handler
void (*exit_handler)() = nullptr;
std::string warning_made_error;

std::size_t allocation_limit = 0;
long failing_allocation = 0;  // of each call; 0: none
long allocations_asked = 0;   // by the call under way

// Whether memory runs out for this request: beyond the limit, or at the
// call's failing allocation.
bool runs_out(std::size_t bytes) {
  // The count rises only inside a call, since && stops at a null `current`, so building inputs
  // beforehand uses up no turn. Counting starts at 1, hence 0 never matches. With
  // fail_allocation(2) the second request of the call fails and the third is judged by the limit
  // alone.
  const bool failing_turn = current && ++allocations_asked == failing_allocation;
  return failing_turn || (allocation_limit != 0 && bytes > allocation_limit);
}

// The host's own allocations end the call, as a real host's allocator does.
void check_allocation(std::size_t bytes) {
  // host::created_array catches this and rethrows it as std::bad_alloc; when the module does not
  // catch it, call() reports a failed result with this identifier.
  if (runs_out(bytes)) throw HostError{"substitute:outOfMemory", "Out of memory."};
}

// Takes ownership and brings the dimensions to the form a host keeps: at least two, with no
// trailing 1 beyond the second. {3, 4, 1} becomes {3, 4} and {5} becomes {5, 1}, so code reading
// dims[0] and dims[1] finds both.
mxArray* adopt(std::unique_ptr<mxArray> array) {
  while (array->dims.size() > 2 && array->dims.back() == 1) array->dims.pop_back();
  while (array->dims.size() < 2) array->dims.push_back(array->dims.empty() ? 0 : 1);
  arrays.push_back(std::move(array));
  return arrays.back().get();
}

std::size_t element_count(const std::vector<mwSize>& dims) {
  // The product starts at 1, and a single zero dimension makes it 0: {2, 3} gives 6, {0, 3} gives
  // 0.
  std::size_t count = 1;
  for (mwSize d : dims) {
    if (d < 0) throw std::logic_error("negative dimension handed to the host");
    count *= static_cast<std::size_t>(d);
  }
  return count;
}

mxArray* make(mxClassID class_id, const std::vector<mwSize>& dims, const std::vector<double>& values,
              double fill) {
  auto array = std::make_unique<mxArray>();
  array->class_id = class_id;
  array->dims = dims;
  std::size_t n = element_count(dims);
  // Charged before the values are allocated, at 8 bytes an element whatever the class: a 2 x 3
  // int32 array counts as 48 bytes.
  check_allocation(n * sizeof(double));
  if (!values.empty() && values.size() != n) throw std::logic_error("value count does not match dims");
  // Empty `values` means "fill all n elements with `fill`"; otherwise there must be exactly n of
  // them, as checked above.
  array->values = values.empty() ? std::vector<double>(n, fill) : values;
  return adopt(std::move(array));
}

void* track(void* block, taken_by taker) {
  live_blocks.emplace(block, taker);
  if (current) current->allocations++;
  return block;
}

void untrack(void* block, taken_by taker) {
  // A block that was freed before, was never tracked, or was taken by the other side is refused
  // here, before the caller reaches std::free.
  const auto found = live_blocks.find(block);
  if (found == live_blocks.end() || found->second != taker)
    throw std::logic_error(taker == taken_by::host ? "mxFree of a block the host did not allocate"
                                                   : "module_free of a block module_malloc did not take");
  live_blocks.erase(found);
  if (current) current->frees++;
}

}  // namespace

void set_allocation_limit(std::size_t bytes) { allocation_limit = bytes; }

// Stays in force for every later call, each counting its requests afresh, until it is set again or
// reset() clears it.
void fail_allocation(long n) { failing_allocation = n; }

void* module_malloc(std::size_t bytes) {
  // Unlike mxMalloc, failure comes back as null, as from malloc. A request for 0 bytes takes 1.
  if (runs_out(bytes)) return nullptr;
  return track(std::malloc(bytes ? bytes : 1), taken_by::module);
}

void module_free(void* block) {
  if (!block) return;
  untrack(block, taken_by::module);
  std::free(block);
}

void make_warning_an_error(const std::string& identifier) { warning_made_error = identifier; }

// A NaN with a recognisable payload. It must be compared by its bits, as a NaN is unequal even to
// itself.
double unwritten_marker() {
  std::uint64_t bits = 0x7ff8dead0000beefULL;
  double marker;
  std::memcpy(&marker, &bits, sizeof marker);
  return marker;
}

mxArray* double_array(const std::vector<mwSize>& dims, const std::vector<double>& values) {
  return make(mxDOUBLE_CLASS, dims, values, 0.0);
}
mxArray* scalar(double value) { return double_array({1, 1}, {value}); }
mxArray* empty() { return double_array({0, 0}); }

mxArray* text(const std::string& value) { return text_array({1, static_cast<mwSize>(value.size())}, value); }

// The element count the module sees comes from `dims`, while mxGetString copies `characters`;
// nothing here checks that the two agree, so the caller must pass matching ones.
mxArray* text_array(const std::vector<mwSize>& dims, const std::string& characters) {
  check_allocation(characters.size());
  auto array = std::make_unique<mxArray>();
  array->class_id = mxCHAR_CLASS;
  array->dims = dims;
  array->text = characters;
  return adopt(std::move(array));
}

mxArray* numeric_array(mxClassID class_id, const std::vector<mwSize>& dims,
                       const std::vector<double>& values) {
  return make(class_id, dims, values, 0.0);
}

// Only the flag marks it complex: no imaginary part is stored.
mxArray* complex_array(const std::vector<mwSize>& dims) {
  mxArray* array = double_array(dims);
  array->complex = true;
  return array;
}

mxArray* sparse_array(const std::vector<mwSize>& dims) {
  mxArray* array = double_array(dims);
  array->sparse = true;
  return array;
}

mxArray* logical_scalar(bool value) { return make(mxLOGICAL_CLASS, {1, 1}, {value ? 1.0 : 0.0}, 0.0); }

// Stores the pointers as given, without copying the arrays; of two fields with the same name the
// later one wins.
mxArray* struct_scalar(const std::vector<std::pair<std::string, mxArray*>>& fields) {
  check_allocation(fields.size() * sizeof(mxArray*));
  auto array = std::make_unique<mxArray>();
  array->class_id = mxSTRUCT_CLASS;
  array->dims = {1, 1};
  for (const auto& field : fields) array->fields[field.first] = field.second;
  return adopt(std::move(array));
}

mxArray* field_of(const mxArray* array, const std::string& name) {
  auto found = array->fields.find(name);
  return found == array->fields.end() ? nullptr : found->second;
}

std::vector<mwSize> dims_of(const mxArray* array) { return array->dims; }
std::vector<double> values_of(const mxArray* array) { return array->values; }

// Keeps the pointer, not a copy, so the array must stay alive as long as the global is set.
void set_global(const std::string& name, mxArray* value) { globals[name] = value; }
void clear_globals() { globals.clear(); }

// Meant to run outside a call: `current` is then null, so the handler's warnings land in the list
// returned here. The handler stays registered, and a second run calls it again.
std::vector<HostWarning> run_exit_handler() {
  warnings_outside_calls.clear();
  if (exit_handler) exit_handler();
  return std::move(warnings_outside_calls);
}

// Invalidates every mxArray* handed out so far. The allocation limit and the exit handler stay as
// they were set.
void reset() {
  globals.clear();
  arrays.clear();
  for (const auto& block : live_blocks) std::free(block.first);
  live_blocks.clear();
  call_variables.clear();
  warning_made_error.clear();
  failing_allocation = 0;
}

CallResult call(int nlhs, const std::vector<const mxArray*>& inputs, int slots) {
  constexpr int guard = 4;
  // At least one slot even for nlhs = 0, because a module may set plhs[0] when no output is asked
  // for.
  if (slots < 0) slots = std::max(nlhs, 1);
  static mxArray sentinel_array;
  mxArray* const sentinel = &sentinel_array;
  // Slots start null and the guard entries behind them hold the sentinel's address, which no
  // created array has. With nlhs = 2 and default slots there are 6 entries: 0 and 1 null, 2 to 5
  // guards. A changed guard shows a write past the slots.
  std::vector<mxArray*> plhs(static_cast<std::size_t>(slots + guard), sentinel);
  std::fill_n(plhs.begin(), slots, nullptr);

  CallResult result;
  current = &result;
  // Restarted for each call, so that the failing allocation is counted from the call's own first
  // request.
  allocations_asked = 0;
  try {
    mexFunction(nlhs, plhs.data(), static_cast<int>(inputs.size()),
                const_cast<const mxArray**>(inputs.data()));
  } catch (const HostError& error) {
    result.failed = true;
    result.message = error.message;
    result.identifier = error.identifier;
  }
  current = nullptr;

  // What the module left behind, the host reclaims when the call ends.
  result.unfreed = static_cast<long>(live_blocks.size());
  // Freed directly rather than through mxFree, so these blocks do not count among the module's own
  // frees.
  for (const auto& block : live_blocks) std::free(block.first);
  live_blocks.clear();
  result.unreleased_variables = static_cast<long>(call_variables.size());
  for (mxArray* variable : call_variables) mxDestroyArray(variable);
  call_variables.clear();

  result.wrote_past_slots =
      std::any_of(plhs.begin() + slots, plhs.end(), [&](mxArray* p) { return p != sentinel; });
  result.outputs.assign(plhs.begin(), plhs.begin() + slots);
  return result;
}

}  // namespace substitute_host

using namespace substitute_host;

extern "C" {

double mxGetScalar(const mxArray* array) {
  if (array->class_id == mxCHAR_CLASS) return array->text.empty() ? 0.0 : array->text[0];
  return array->values.empty() ? 0.0 : array->values[0];
}

double* mxGetPr(const mxArray* array) {
  // Points at doubles for every numeric class, so a module must not read an int32 array here as
  // 4-byte integers. Null for arrays without values, such as empty or char ones.
  return array->values.empty() ? nullptr : const_cast<double*>(array->values.data());
}

mwSize mxGetNumberOfDimensions(const mxArray* array) { return static_cast<mwSize>(array->dims.size()); }
const mwSize* mxGetDimensions(const mxArray* array) { return array->dims.data(); }
std::size_t mxGetNumberOfElements(const mxArray* array) { return element_count(array->dims); }

bool mxIsDouble(const mxArray* array) { return array->class_id == mxDOUBLE_CLASS; }
bool mxIsComplex(const mxArray* array) { return array->complex; }
bool mxIsSparse(const mxArray* array) { return array->sparse; }
// Relies on the order of mxClassID: the numeric classes run unbroken from double to uint64, with
// logical and char before them.
bool mxIsNumeric(const mxArray* array) { return array->class_id >= mxDOUBLE_CLASS && array->class_id <= mxUINT64_CLASS; }
bool mxIsChar(const mxArray* array) { return array->class_id == mxCHAR_CLASS; }
bool mxIsEmpty(const mxArray* array) { return mxGetNumberOfElements(array) == 0; }
bool mxIsLogical(const mxArray* array) { return array->class_id == mxLOGICAL_CLASS; }
bool mxIsStruct(const mxArray* array) { return array->class_id == mxSTRUCT_CLASS; }

mxArray* mxCreateNumericArray(mwSize ndims, const mwSize* dims, mxClassID class_id, mxComplexity complexity) {
  mxArray* array = make(class_id, std::vector<mwSize>(dims, dims + ndims), {}, 0.0);
  array->complex = complexity == mxCOMPLEX;
  return array;
}

mxArray* mxCreateUninitNumericArray(mwSize ndims, const mwSize* dims, mxClassID class_id,
                                    mxComplexity complexity) {
  // Filled with the marker instead of zeros, so an element the module never wrote can be told from
  // one it set to 0.
  mxArray* array = make(class_id, std::vector<mwSize>(dims, dims + ndims), {}, unwritten_marker());
  array->complex = complexity == mxCOMPLEX;
  return array;
}

mxArray* mxCreateDoubleMatrix(mwSize rows, mwSize cols, mxComplexity complexity) {
  const mwSize dims[2] = {rows, cols};
  return mxCreateNumericArray(2, dims, mxDOUBLE_CLASS, complexity);
}

mxArray* mxCreateDoubleScalar(double value) { return scalar(value); }
mxArray* mxCreateLogicalScalar(mxLogical value) { return logical_scalar(value); }
mxArray* mxCreateString(const char* value) { return text(value); }

mxArray* mxCreateStructMatrix(mwSize rows, mwSize cols, int nfields, const char** field_names) {
  if (rows != 1 || cols != 1) throw std::logic_error("the substitute host makes 1 x 1 structs only");
  std::vector<std::pair<std::string, mxArray*>> fields;
  // Each field exists from the start with a null value, which is what lets mxSetField accept its
  // name later.
  for (int k = 0; k < nfields; ++k) fields.emplace_back(field_names[k], nullptr);
  return struct_scalar(fields);
}

mxArray* mxGetField(const mxArray* array, mwIndex index, const char* field) {
  return index == 0 ? field_of(array, field) : nullptr;
}

void mxSetField(mxArray* array, mwIndex index, const char* field, mxArray* value) {
  if (index != 0 || !array->fields.count(field)) throw std::logic_error("mxSetField of a field the struct lacks");
  // The struct only points to the new value; an array the field held before is not destroyed.
  array->fields[field] = value;
}

void mxDestroyArray(mxArray* array) {
  // Leaves the list first, so call() no longer counts the variable as unreleased. Destroying a
  // struct leaves its fields' arrays alive.
  call_variables.erase(array);
  auto owned = std::find_if(arrays.begin(), arrays.end(), [&](const auto& a) { return a.get() == array; });
  if (owned != arrays.end()) arrays.erase(owned);
}

int mxGetString(const mxArray* array, char* buffer, mwSize length) {
  if (array->class_id != mxCHAR_CLASS || length <= 0) return 1;
  // Keeps room for the terminating zero and returns 1 when the text was cut: "abcd" with length 3
  // gives "ab" and 1, with length 5 the whole text and 0.
  std::size_t n = std::min(array->text.size(), static_cast<std::size_t>(length - 1));
  std::memcpy(buffer, array->text.data(), n);
  buffer[n] = '\0';
  return n == array->text.size() ? 0 : 1;
}

void* mxMalloc(std::size_t bytes) {
  check_allocation(bytes);
  return track(std::malloc(bytes ? bytes : 1), taken_by::host);
}
void* mxCalloc(std::size_t count, std::size_t size) {
  // A product that would wrap is charged as the largest size_t instead, so a limit sees it as
  // huge. With 64-bit sizes, 2^61 elements of 8 bytes would otherwise come out as 0.
  const bool overflows = size != 0 && count > std::numeric_limits<std::size_t>::max() / size;
  check_allocation(overflows ? std::numeric_limits<std::size_t>::max() : count * size);
  return track(std::calloc(count ? count : 1, size ? size : 1), taken_by::host);
}

void mxFree(void* pointer) {
  if (!pointer) return;
  untrack(pointer, taken_by::host);
  std::free(pointer);
}

mxArray* mexGetVariable(const char* workspace, const char* name) {
  if (std::strcmp(workspace, "global") != 0) return nullptr;
  auto found = globals.find(name);
  if (found == globals.end()) return nullptr;
  // The module gets a copy that it must destroy itself; destroying it leaves the global untouched.
  // The copy is not charged as an allocation.
  auto copy = std::make_unique<mxArray>(*found->second);
  mxArray* variable = adopt(std::move(copy));
  call_variables.insert(variable);
  return variable;
}

int mexAtExit(void (*handler)(void)) {
  // One handler is kept: a later registration replaces it, and null removes it.
  exit_handler = handler;
  return 0;
}

void mexErrMsgTxt(const char* message) { throw HostError{"", message}; }

namespace {
std::string formatted(const char* format, va_list arguments) {
  va_list copy;
  // Formatting takes two passes, one to measure and one to write, and a va_list can be walked only
  // once, hence the copy.
  va_copy(copy, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // A formatting failure reports a negative length, which becomes an empty text.
  std::string text(static_cast<std::size_t>(std::max(length, 0)), '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, arguments);
  return text;
}
}  // namespace

void mexErrMsgIdAndTxt(const char* identifier, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  HostError error{identifier, formatted(format, arguments)};
  // Ended before the throw, since nothing after the throw runs.
  va_end(arguments);
  throw error;
}

int mexPrintf(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int printed = std::vprintf(format, arguments);
  va_end(arguments);
  return printed;
}

void mexWarnMsgIdAndTxt(const char* identifier, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  HostWarning warning{identifier, formatted(format, arguments)};
  va_end(arguments);
  // A warning made an error ends the call as a HostError and is not recorded among the warnings.
  if (!warning_made_error.empty() && warning.identifier == warning_made_error)
    throw HostError{warning.identifier, warning.message};
  (current ? current->warnings : warnings_outside_calls).push_back(std::move(warning));
}
}
