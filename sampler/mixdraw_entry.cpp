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

// What a call allocates. The outputs belong to the host; every other buffer
// is freed by release().
struct Buffers {
  DrawInputs inputs;
  double* made[3];  // the copies and defaults among them
  double* samples;
  double* components;  // null when not asked for
  double* factor;
  double* z;
  double* y;
  double* running_sums;
};

double* allocate_doubles(std::int64_t count) {
  const std::size_t bytes = sizeof(double) * static_cast<std::size_t>(count);
  void* block = mxMalloc(bytes);
  host::advise_huge_pages(block, bytes);
  return static_cast<double*>(block);
}

// M components for each of c mixtures, as `in` places them. (M * c is
// bounded by the checks; M alone is not when c is 0.)
double* gathered(const Placement& in, std::int64_t M, std::int64_t c) {
  const std::int64_t size = in.per_component;
  double* copy = allocate_doubles(size * (M * c));
  // copy_n, unlike memcpy, may be handed the null data of an empty array.
  for (std::int64_t k = 0; k < c; ++k) std::copy_n(in.data + in.mixture_stride * k, size * M, copy + size * M * k);
  return copy;
}

// M d x d blocks for each of c mixtures, zero but for their diagonals: the
// variances `in` places, or ones.
double* diagonal_blocks(const Placement& in, std::int64_t d, std::int64_t M, std::int64_t c) {
  double* blocks = allocate_doubles(d * d * (M * c));
  std::fill_n(blocks, d * d * (M * c), 0.0);
  for (std::int64_t k = 0; k < c; ++k)
    for (std::int64_t m = 0; m < M; ++m) {
      double* block = blocks + d * d * (m + M * k);
      for (std::int64_t i = 0; i < d; ++i)
        block[i * (d + 1)] = in.form == Form::absent ? 1.0 : in.data[in.mixture_stride * k + d * m + i];
    }
  return blocks;
}

double* single(double value) {
  double* values = allocate_doubles(1);
  values[0] = value;
  return values;
}

// The values the draw reads of one input, in its layout: the caller's array
// where its layout is the draw's, otherwise made here (and kept in `made`).
const double* for_draw(const Placement& in, std::int64_t M, std::int64_t c, double*& made) {
  if (c <= 1 || in.mixture_stride == in.per_component * M) return in.data;
  return made = gathered(in, M, c);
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

Buffers allocate(const Inputs& inputs, const Layout& in, int nlhs, mxArray* plhs[]) {
  Buffers b{};
  DrawInputs& draw = b.inputs;
  draw.mu = in.mu.form == Form::absent ? (b.made[0] = single(0.0)) : for_draw(in.mu, in.M, in.c, b.made[0]);
  draw.sigma = in.sigma.form == Form::full ? for_draw(in.sigma, in.M, in.c, b.made[1])
                                           : (b.made[1] = diagonal_blocks(in.sigma, in.d, in.M, in.c));
  draw.p = in.p.form == Form::absent ? (b.made[2] = single(1.0)) : for_draw(in.p, in.M, in.c, b.made[2]);

  mwSize ndims;
  mwSize* shape = output_shape(inputs, in, ndims);
  b.samples = create_output(plhs[OUT_SAMPLES], ndims, shape);
  // Hosts provide only max(nlhs, 1) slots. Unrequested component numbers are
  // not stored at all; the stream advances exactly as for two outputs.
  if (nlhs > OUT_COMPONENTS) {
    shape[0] = 1;
    b.components = create_output(plhs[OUT_COMPONENTS], ndims, shape);
  }
  mxFree(shape);
  b.factor = allocate_doubles(in.d * in.d * (in.M * in.c));
  // One sample's scratch, only when a sample is drawn: d may be near 2^31
  // when nothing is.
  const std::int64_t one_sample = in.N > 0 && in.c > 0 && in.e > 0 ? in.d : 0;
  b.z = allocate_doubles(one_sample);
  b.y = allocate_doubles(one_sample);
  b.running_sums = allocate_doubles(in.M);
  return b;
}

void release(const Buffers& b) {
  for (double* buffer : {b.running_sums, b.y, b.z, b.factor, b.made[0], b.made[1], b.made[2]})
    if (buffer) mxFree(buffer);
}

void draw(const Layout& in, const Buffers& b) {
  stream_control::draw({b.inputs.mu, b.inputs.sigma, b.inputs.p, static_cast<int>(in.d), static_cast<int>(in.M),
                        static_cast<int>(in.N), static_cast<int>(in.c), static_cast<int>(in.e), b.samples,
                        b.components, b.factor, b.z, b.y, b.running_sums});
}

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (stream_control::is_control_call(nrhs, prhs)) return stream_control::run(nlhs, plhs, nrhs, prhs);
  const Inputs inputs{nrhs, prhs, describe};
  Layout layout;
  if (const Failure* failure = check(inputs, layout)) host::raise_error(failure->identifier, failure->message);
  const Buffers buffers = allocate(inputs, layout, nlhs, plhs);
#ifndef MIXDRAW_SKIP_DRAW  // the benchmark's floor module: everything else, without draw and warnings
  draw(layout, buffers);
  warn_about_inputs(layout, buffers.inputs, buffers.factor);
#endif
  release(buffers);
}
