// What the fuzz targets share: reading decisions from the fuzz bytes, host
// arrays of every class and shape built from them, and the failure that
// libFuzzer records with the input that caused it.
#ifndef TESTS_FUZZ_FUZZ_ARRAYS_H
#define TESTS_FUZZ_FUZZ_ARRAYS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/substitute/substitute_host.h"

namespace fuzz {

// Reads the fuzz bytes front to back; once they run out every read gives 0,
// so any prefix of an input is an input too.
class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t next() { return position_ < size_ ? data_[position_++] : 0; }
  // One of `count` choices.
  std::size_t choose(std::size_t count) { return next() % count; }
  template <typename T, std::size_t N>
  const T& pick(const T (&table)[N]) {
    return table[choose(N)];
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

// The call under test, printed with any failure, and before the call when
// FUZZ_VERBOSE is set (to replay an input that hangs or crashes).
extern std::string context;
void set_context(const std::string& call);

// Ends the run with a report that libFuzzer keeps together with the input.
[[noreturn]] void fail(const std::string& what);
inline void require(bool holds, const std::string& what) {
  if (!holds) fail(what);
}

// How large the arrays may become. Dimensions may still be huge when another
// one is 0, so huge sizes reach the modules without being allocated here.
struct Limits {
  std::size_t max_elements;
  bool values_small;  // for durations: every pulse ends soon
};

// A host array of a class the bytes choose (double, single, integer,
// logical, char, complex, sparse, struct, 0 x 0), with dimensions that are
// small, zero or huge and values among NaN, infinities and the 32-bit
// boundaries. Scalars come often, since most inputs are meant to be one.
mxArray* array(Bytes& bytes, const Limits& limits);

// The call in a form to reproduce it by hand: each input's class, dimensions
// and first value (or text).
std::string describe(int nlhs, const std::vector<const mxArray*>& inputs);

// A double the bytes choose from the values that make conversions go wrong.
double awkward_value(Bytes& bytes);

}  // namespace fuzz

#endif
