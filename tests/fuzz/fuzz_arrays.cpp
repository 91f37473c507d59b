/*
 * Turns fuzz bytes into host arrays and turns a broken expectation into an abort that names the
 * call. The array builder spends one byte on the kind, then further bytes on shape, class and
 * values, so the order of its reads and the order of its tables fix what an input means; changing
 * either gives stored inputs another meaning. The calling target describes the arrays it built and
 * stores that text as the context before it makes the call. A failure prints that shared context,
 * so it must be set anew for each call.
 */
#include "tests/fuzz/fuzz_arrays.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <vector>

namespace fuzz {
namespace sh = substitute_host;

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

const double awkward_values[] = {0,           1,           -1,          2.9,         -0.5,       3,
                                  7,           nan,         inf,         -inf,        2147483647, 2147483648.0,
                                  -2147483648, -2147483649, 4294967296.0 + 888, 536870912, 1e300, 4.9e-324,
                                  0.5,         255,         256,         65535,       65536,       -0.0};
// No number here is above 3, and the only infinity is the negative one.
const double small_values[] = {0, 1, 2, 0.5, -1, nan, -inf, 3};

// Small sizes most of the time; the rest are the sizes whose products or byte
// counts overflow 32 bits (23171^2 * 8 and 46341^2 pass 2^32 and 2^31).
const mwSize dimensions[] = {0, 1, 1, 1, 2, 2, 3, 4, 5, 7, 23171, 46341, 65536, 2147483647};

// Multiplies in double because the product can pass 64 bits: five dimensions of 2147483647 give
// about 4.6e46. Beyond 1e18 it returns the largest size_t, since converting an out-of-range double
// is undefined. A single 0 makes the count 0.
std::size_t element_count(const std::vector<mwSize>& dims) {
  double count = 1;
  for (mwSize d : dims) count *= static_cast<double>(d);
  return count > 1e18 ? std::numeric_limits<std::size_t>::max() : static_cast<std::size_t>(count);
}

// The value as the chosen class holds it (hosts round and saturate integers).
double held_as(mxClassID class_id, double value) {
  auto saturated = [value](double low, double high) {
    // NaN must be caught first: fmax and fmin ignore a NaN operand, so it would otherwise come out
    // as `low`, such as -128 for int8.
    if (std::isnan(value)) return 0.0;
    return std::fmin(std::fmax(std::round(value), low), high);
  };
  switch (class_id) {
    case mxSINGLE_CLASS: return static_cast<float>(value);
    case mxINT8_CLASS: return saturated(-128, 127);
    case mxUINT8_CLASS: return saturated(0, 255);
    case mxINT16_CLASS: return saturated(-32768, 32767);
    case mxUINT16_CLASS: return saturated(0, 65535);
    case mxINT32_CLASS: return saturated(-2147483648.0, 2147483647.0);
    case mxUINT32_CLASS: return saturated(0, 4294967295.0);
    // The upper limit is 2^63 - 1024, the largest double below 2^63; 2^63 - 1 itself would round
    // up out of range. The uint64 limit, 2^64 - 2048, is chosen the same way.
    case mxINT64_CLASS: return saturated(-9223372036854775808.0, 9223372036854774784.0);
    case mxUINT64_CLASS: return saturated(0, 18446744073709549568.0);
    case mxLOGICAL_CLASS: return value != 0;
    default: return value;
  }
}

// Control words, near misses (one with a NUL inside) and text too long for them.
const std::string texts[] = {"seed", "state", "shuffle", "", std::string("seed\0tail", 9), "Seed",
                             "seedseedseedseed"};

}  // namespace

std::string context;

void set_context(const std::string& call) {
  context = call;
  // Being static, this reads the environment once, at the first call.
  static const bool verbose = std::getenv("FUZZ_VERBOSE") != nullptr;
  if (verbose) std::fprintf(stderr, "calling %s\n", call.c_str());
}

void fail(const std::string& what) {
  std::fprintf(stderr, "fuzz oracle: %s\n  in %s\n", what.c_str(), context.c_str());
  std::abort();
}

std::string describe(int nlhs, const std::vector<const mxArray*>& inputs) {
  std::string text = std::to_string(nlhs) + " outputs of (";
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    const mxArray* input = inputs[k];
    if (k > 0) text += ", ";
    if (mxIsChar(input)) {
      // The extra element is for the terminator that mxGetString writes, and it is dropped again
      // below. The length comes from the element count, so a NUL inside the text survives and is
      // printed as \0.
      std::string chars(mxGetNumberOfElements(input) + 1, '\0');
      mxGetString(input, chars.data(), static_cast<mwSize>(chars.size()));
      chars.pop_back();
      text += "'";
      for (unsigned char c : chars) text += c >= 32 && c < 127 ? std::string(1, c) : "\\" + std::to_string(c);
      text += "'";
      continue;
    }
    text += mxIsStruct(input)    ? "struct"
            : mxIsLogical(input) ? "logical"
            : mxIsDouble(input)  ? "double"
                                 : "single or integer";
    if (mxIsComplex(input)) text += " complex";
    if (mxIsSparse(input)) text += " sparse";
    for (mwSize d : sh::dims_of(input)) text += " " + std::to_string(d);
    const std::vector<double> values = sh::values_of(input);
    if (!values.empty()) {
      char first[40];
      // Seventeen significant digits identify a double exactly, so 2.9 prints as
      // 2.8999999999999999. The longest such number has 24 characters, which fits the buffer with
      // its brackets.
      std::snprintf(first, sizeof first, " [%.17g]", values[0]);
      text += first;
    }
  }
  return text + ")";
}

double awkward_value(Bytes& bytes) { return bytes.pick(awkward_values); }

mxArray* array(Bytes& bytes, const Limits& limits) {
  // NUMERIC must stay first and KINDS last: a kind byte from 128 up maps to 1 + byte % 5, which
  // skips NUMERIC. Byte 130 gives 1, CHAR, and byte 128 gives 4, STRUCT.
  enum Kind { NUMERIC, CHAR, COMPLEX, SPARSE, STRUCT, EMPTY, KINDS };
  // Double is listed three times so that it is picked more often than any other class.
  const mxClassID numeric_classes[] = {mxDOUBLE_CLASS, mxDOUBLE_CLASS, mxDOUBLE_CLASS, mxSINGLE_CLASS,
                                       mxINT8_CLASS,   mxUINT8_CLASS,  mxINT16_CLASS,  mxUINT16_CLASS,
                                       mxINT32_CLASS,  mxUINT32_CLASS, mxINT64_CLASS,  mxUINT64_CLASS,
                                       mxLOGICAL_CLASS};
  const std::uint8_t kind_byte = bytes.next();
  // Half of all inputs are numeric; the other kinds share the rest.
  const Kind kind = kind_byte < 128 ? NUMERIC : static_cast<Kind>(1 + kind_byte % (KINDS - 1));

  switch (kind) {
    case CHAR: {
      // The one choice past the table means raw text of 0 to 7 fuzzed bytes.
      const std::size_t choice = bytes.choose(std::size(texts) + 1);
      if (choice < std::size(texts)) return sh::text(texts[choice]);
      std::string raw(bytes.choose(8), '\0');
      for (char& c : raw) c = static_cast<char>(bytes.next());
      return sh::text(raw);
    }
    case STRUCT: {
      // The shape of a saved generator state, with fuzzed field values.
      mxArray* state = sh::scalar(awkward_value(bytes));
      mxArray* clock = bytes.choose(2) ? sh::logical_scalar(bytes.choose(2)) : sh::scalar(awkward_value(bytes));
      // Decides which fields exist: both, only the state, or none.
      switch (bytes.choose(3)) {
        case 0: return sh::struct_scalar({{"state", state}, {"clock", clock}});
        case 1: return sh::struct_scalar({{"state", state}});
        default: return sh::struct_scalar({});
      }
    }
    case EMPTY: return sh::empty();
    default: break;
  }

  // Exhausted bytes read as 0, which keeps this 1 x 1 shape and leads to a double scalar 0.
  // Otherwise there are 2 to 5 dimensions, and a product over the limit has its last one zeroed:
  // with a limit of 65536, 23171 x 46341 x 3 becomes 23171 x 46341 x 0.
  std::vector<mwSize> dims{1, 1};
  if (bytes.choose(4) != 0) {  // not a scalar
    dims.resize(2 + bytes.choose(4));
    for (mwSize& d : dims) d = bytes.pick(dimensions);
    if (element_count(dims) > limits.max_elements) dims.back() = 0;
    if (element_count(dims) > limits.max_elements) dims.front() = 0;
  }
  // Complex and sparse arrays take only their dimensions from the bytes, with no class or values
  // read.
  if (kind == COMPLEX) return sh::complex_array(dims);
  if (kind == SPARSE) return sh::sparse_array(dims);

  const mxClassID class_id = bytes.pick(numeric_classes);
  // A few values, repeated through the array.
  std::vector<double> pattern(1 + bytes.choose(4));
  // Each value is first converted to what the class can hold, so 2.9 is passed as 3 for an integer
  // class.
  for (double& value : pattern)
    value = held_as(class_id, limits.values_small ? bytes.pick(small_values) : awkward_value(bytes));
  // The size limit must already have been applied to the dimensions, because this allocates every
  // element.
  std::vector<double> values(element_count(dims));
  for (std::size_t k = 0; k < values.size(); ++k) values[k] = pattern[k % pattern.size()];
  return sh::numeric_array(class_id, dims, values);
}

}  // namespace fuzz
