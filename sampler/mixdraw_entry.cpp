// mixdraw(N, mu, sigma, p, e1, e2, ...): the host entry of the mixture sampler
// ('seed' or 'state' as the first input controls the stream instead).
// A call takes five steps: check (every test, before anything is allocated
// or the generator touched, reading mu, sigma and p once into their layout;
// sampler/input_check.h, which the Python binding shares), allocate (the
// outputs, the inputs in the draw's layout where the caller's differs,
// scratch), draw, warn about inputs that are almost certainly mistakes,
// release. Memory that runs out anywhere in a call, control calls included,
// is mixdraw:outOfMemory, raised once everything the call took is given back.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "host/huge_pages.h"
#include "host/mex_support.h"
#include "mex.h"
#include "sampler/draw.h"
#include "sampler/draw_buffers.h"
#include "sampler/input_check.h"
#include "sampler/input_layout.h"
#include "sampler/input_warnings.h"
#include "sampler/mixdraw_entry.h"
#include "sampler/stream_control.h"

namespace mixdraw_entry {

Memory entry_memory{[](std::size_t bytes) { return std::malloc(bytes); }, [](void* block) { std::free(block); }};

}  // namespace mixdraw_entry

namespace {

using namespace mixdraw_entry;

enum { OUT_SAMPLES = 0, OUT_COMPONENTS, OUTPUTS };

// Octave's own error for an output left unset has no identifier.
constexpr Failure output_count{"mixdraw:outputCount",
                               "At most two outputs: [x, k] = mixdraw(N, mu, sigma, p, ...)"};

// The host's arrays as the checks read them.
std::int64_t host_dimension(const void* array, std::int64_t k) {
  return static_cast<std::int64_t>(mxGetDimensions(static_cast<const mxArray*>(array))[k]);
}

Argument describe(const void* host_inputs, int k) {
  const mxArray* array = static_cast<const mxArray* const*>(host_inputs)[k];
  Argument a;
  a.real_full_double = host::is_real_full_double(array);
  a.real_numeric_scalar = host::is_real_numeric_scalar(array);
  if (a.real_numeric_scalar) a.scalar = mxGetScalar(array);
  if (a.real_full_double) a.data = mxGetPr(array);
  a.held = static_cast<std::int64_t>(mxGetNumberOfElements(array));
  a.ndims = static_cast<std::int64_t>(mxGetNumberOfDimensions(array));
  a.array = array;
  a.dimension = host_dimension;
  return a;
}

// The blocks a call takes from entry_memory, given back when the call ends,
// however it ends (a host's error unwinds through here too).
class Blocks {
 public:
  Blocks() = default;
  Blocks(const Blocks&) = delete;
  Blocks& operator=(const Blocks&) = delete;
  ~Blocks() {
    for (void* block : taken_) entry_memory.give_back(block);
  }

  // At least one byte, so that null only ever means that memory ran out.
  void* take(std::size_t bytes) {
    taken_.push_back(nullptr);  // room first, so that a block taken is never lost
    taken_.back() = entry_memory.take(std::max<std::size_t>(bytes, 1));
    if (!taken_.back()) {
      taken_.pop_back();
      throw std::bad_alloc();
    }
    return taken_.back();
  }

 private:
  std::vector<void*> taken_;
};

double* allocate_doubles(void* blocks, std::int64_t count) {
  const std::size_t bytes = sizeof(double) * static_cast<std::size_t>(count);
  void* block = static_cast<Blocks*>(blocks)->take(bytes);
  host::advise_huge_pages(block, bytes);
  return static_cast<double*>(block);
}

// d x N x n1 x ... x nl x e1 x ...: mu's grid dimensions, then the extra sizes.
mwSize* output_shape(Blocks& blocks, const Inputs& inputs, const Layout& in, mwSize& ndims) {
  ndims = static_cast<mwSize>(output_ndims(in));
  mwSize* shape = static_cast<mwSize*>(blocks.take(sizeof(mwSize) * ndims));
  for (mwSize k = 0; k < ndims; ++k) shape[k] = static_cast<mwSize>(output_dimension(inputs, in, k));
  return shape;
}

// The outputs a call creates, in slot order, destroyed (their slots emptied)
// unless the call returns them.
class Outputs {
 public:
  explicit Outputs(mxArray* plhs[]) : plhs_(plhs) {}
  Outputs(const Outputs&) = delete;
  Outputs& operator=(const Outputs&) = delete;
  ~Outputs() {
    if (kept_) return;
    for (int k = 0; k < created_; ++k) {
      mxDestroyArray(plhs_[k]);
      plhs_[k] = nullptr;
    }
  }

  // The next output, and its data. Every element is written by the draw
  // whenever the array has any, so the zero fill is skipped.
  double* create(mwSize ndims, const mwSize* shape) {
    mxArray* array = host::created_array(
        [&] { return mxCreateUninitNumericArray(ndims, const_cast<mwSize*>(shape), mxDOUBLE_CLASS, mxREAL); });
    plhs_[created_++] = array;
    double* data = mxGetPr(array);
    host::advise_huge_pages(data, sizeof(double) * mxGetNumberOfElements(array));
    return data;
  }

  void keep() { kept_ = true; }

 private:
  mxArray** plhs_;
  int created_ = 0;
  bool kept_ = false;
};

// Allocates the draw's inputs and scratch (sampler/draw_buffers.h) and the
// outputs, draws and warns. Throws std::bad_alloc when memory runs out (the
// draw's scratch_exhausted is one, thrown once every thread has ended), with
// everything given back and nothing returned.
void draw_call(int nlhs, mxArray* plhs[], const Inputs& inputs, const Layout& layout) {
  Blocks blocks;
  Outputs outputs(plhs);
  sampler::draw_request draw = prepare(layout, {&blocks, allocate_doubles});
  mwSize ndims;
  mwSize* shape = output_shape(blocks, inputs, layout, ndims);
  draw.samples = outputs.create(ndims, shape);
  // Hosts provide only max(nlhs, 1) slots. Unrequested component numbers are
  // not stored at all; the stream advances exactly as for two outputs.
  if (nlhs > OUT_COMPONENTS) {
    shape[0] = 1;
    draw.components = outputs.create(ndims, shape);
  }
#ifndef MIXDRAW_SKIP_DRAW  // the benchmark's floor module: everything else, without draw and warnings
  stream_control::module_stream().draw(draw);  // room_for has passed: it cannot refuse
  warn_about_inputs(layout, draw);
#endif
  outputs.keep();
}

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  try {
    if (stream_control::is_control_call(nrhs, prhs)) return stream_control::run(nlhs, plhs, nrhs, prhs);
    if (nlhs > OUTPUTS) host::raise_error(output_count.identifier, output_count.message);
    const Inputs inputs{nrhs, prhs, describe};
    Layout layout;
    if (const Failure* failure = check(inputs, layout)) host::raise_error(failure->identifier, failure->message);
    if (const mixdraw_stream::refusal refused = stream_control::module_stream().room_for(
            mixdraw_stream::words_of(layout.d, layout.M, layout.N, layout.c, layout.e)))
      host::raise_error(refused.identifier, refused.message);
    return draw_call(nlhs, plhs, inputs, layout);
  } catch (const std::bad_alloc&) {
  }
  host::raise_error(out_of_memory.identifier, out_of_memory.message);
}
