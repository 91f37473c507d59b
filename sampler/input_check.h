// mixdraw's inputs checked and read into their layout, without a host: each
// host entry (the MEX function, the Python binding) describes its inputs as
// Arguments in the host's column-major terms and raises the failure, if
// any, with its identifier and text.
#ifndef SAMPLER_INPUT_CHECK_H
#define SAMPLER_INPUT_CHECK_H

#include <cstdint>

#include "sampler/input_layout.h"

namespace mixdraw_entry {

enum { IN_N = 0, IN_MU, IN_SIGMA, IN_P, IN_FIRST_EXTRA_SIZE };

// One input as the host holds it.
struct Argument {
  bool real_full_double = false;     // the class mu, sigma and p must have
  bool real_numeric_scalar = false;  // the class N and the extra sizes must have
  double scalar = 0.0;               // its value, when a real numeric scalar
  const double* data = nullptr;      // its values, when real full double
  std::int64_t held = 0;             // elements
  std::int64_t ndims = 2;
  // Dimension k (0 <= k < ndims) read through the host, whose dimension
  // type may be narrower than 64 bits.
  const void* array = nullptr;
  std::int64_t (*dimension)(const void* array, std::int64_t k) = nullptr;
};

// The call's inputs, each described when asked for: a host entry reads them
// in place, allocating nothing before the checks have passed.
struct Inputs {
  int count = 0;
  const void* host_inputs = nullptr;
  Argument (*describe)(const void* host_inputs, int k) = nullptr;

  Argument operator[](int k) const { return describe(host_inputs, k); }
};

struct Failure {
  const char* identifier;
  const char* message;
};

// The draw's own failure, which each host raises when the draw throws
// sampler::scratch_exhausted.
extern const Failure out_of_memory;

// Makes every test of the call, in a fixed order; returns the first
// failure, or null with `layout` filled in.
const Failure* check(const Inputs& inputs, Layout& layout);

// The samples' column-major shape, output_ndims(layout) dimensions: d, N,
// mu's grid dimensions, then the extra sizes (the component numbers' shape
// has 1 in place of d).
std::int64_t output_ndims(const Layout& layout);
std::int64_t output_dimension(const Inputs& inputs, const Layout& layout, std::int64_t k);

}  // namespace mixdraw_entry

#endif
