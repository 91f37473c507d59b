// mixdraw(N, mu, sigma, p, e1, e2, ...): the host entry of the mixture sampler
// ('seed' or 'state' as the first input controls the stream instead).
// A call takes five steps: check (every test, before anything is allocated
// or the generator touched, reading mu, sigma and p once into their layout;
// sampler/input_check.h, which the Python binding shares), allocate (the
// outputs, the inputs in the draw's layout where the caller's differs,
// scratch), draw, warn about inputs that are almost certainly mistakes,
// release.
#include <algorithm>
#include <cstdint>

#include "host/huge_pages.h"
#include "host/mex_support.h"
#include "mex.h"
#include "sampler/draw.h"
#include "sampler/draw_buffers.h"
#include "sampler/input_check.h"
#include "sampler/input_layout.h"
#include "sampler/input_warnings.h"
#include "sampler/stream_control.h"

namespace {

using namespace mixdraw_entry;

enum { OUT_SAMPLES = 0, OUT_COMPONENTS };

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

double* allocate_doubles(void*, std::int64_t count) {
  const std::size_t bytes = sizeof(double) * static_cast<std::size_t>(count);
  void* block = mxMalloc(bytes);
  host::advise_huge_pages(block, bytes);
  return static_cast<double*>(block);
}

// d x N x n1 x ... x nl x e1 x ...: mu's grid dimensions, then the extra sizes.
mwSize* output_shape(const Inputs& inputs, const Layout& in, mwSize& ndims) {
  ndims = static_cast<mwSize>(output_ndims(in));
  mwSize* shape = static_cast<mwSize*>(mxMalloc(sizeof(mwSize) * ndims));
  for (mwSize k = 0; k < ndims; ++k) shape[k] = static_cast<mwSize>(output_dimension(inputs, in, k));
  return shape;
}

// Creates an output and returns its data. Every element is written by the
// draw whenever the array has any, so the zero fill is skipped.
double* create_output(mxArray*& slot, mwSize ndims, const mwSize* shape) {
  slot = mxCreateUninitNumericArray(ndims, const_cast<mwSize*>(shape), mxDOUBLE_CLASS, mxREAL);
  double* data = mxGetPr(slot);
  host::advise_huge_pages(data, sizeof(double) * mxGetNumberOfElements(slot));
  return data;
}

// The draw's inputs and scratch (sampler/draw_buffers.h), then the outputs.
Buffers allocate(const Inputs& inputs, const Layout& in, int nlhs, mxArray* plhs[]) {
  Buffers b = prepare(in, {nullptr, allocate_doubles});
  sampler::draw_request& draw = b.request;
  mwSize ndims;
  mwSize* shape = output_shape(inputs, in, ndims);
  draw.samples = create_output(plhs[OUT_SAMPLES], ndims, shape);
  // Hosts provide only max(nlhs, 1) slots. Unrequested component numbers are
  // not stored at all; the stream advances exactly as for two outputs.
  if (nlhs > OUT_COMPONENTS) {
    shape[0] = 1;
    draw.components = create_output(plhs[OUT_COMPONENTS], ndims, shape);
  }
  mxFree(shape);
  return b;
}

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (stream_control::is_control_call(nrhs, prhs)) return stream_control::run(nlhs, plhs, nrhs, prhs);
  const Inputs inputs{nrhs, prhs, describe};
  Layout layout;
  if (const Failure* failure = check(inputs, layout)) host::raise_error(failure->identifier, failure->message);
  mixdraw_stream::stream& stream = stream_control::module_stream();
  if (const mixdraw_stream::refusal refused = stream.room_for(mixdraw_stream::words_of(layout.d, layout.M, layout.N, layout.c, layout.e)))
    host::raise_error(refused.identifier, refused.message);
  const Buffers buffers = allocate(inputs, layout, nlhs, plhs);
#ifndef MIXDRAW_SKIP_DRAW  // the benchmark's floor module: everything else, without draw and warnings
  bool exhausted = false;
  try {
    stream.draw(buffers.request);  // room_for has passed: it cannot refuse
  } catch (const sampler::scratch_exhausted&) {
    exhausted = true;
  }
  if (exhausted) {  // every thread of the draw has ended: give everything back, then fail
    release(buffers, mxFree);
    for (int k : {OUT_SAMPLES, OUT_COMPONENTS})
      if (k < std::max(nlhs, 1)) {
        mxDestroyArray(plhs[k]);
        plhs[k] = nullptr;
      }
    host::raise_error(out_of_memory.identifier, out_of_memory.message);
  }
  warn_about_inputs(layout, buffers.request);
#endif
  release(buffers, mxFree);
}
