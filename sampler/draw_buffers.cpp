#include "sampler/draw_buffers.h"

#include <algorithm>
#include <cstddef>

namespace mixdraw_entry {
namespace {

// M components for each of c mixtures, as `in` places them. (M * c is
// bounded by the checks; M alone is not when c is 0.)
double* gathered(const Allocator& allocator, const Placement& in, std::int64_t M, std::int64_t c) {
  const std::int64_t size = in.per_component;
  double* copy = allocator.allocate(allocator.context, size * (M * c));
  // copy_n, unlike memcpy, may be handed the null data of an empty array.
  for (std::int64_t k = 0; k < c; ++k) std::copy_n(in.data + in.mixture_stride * k, size * M, copy + size * M * k);
  return copy;
}

double* single(const Allocator& allocator, double value) {
  double* values = allocator.allocate(allocator.context, 1);
  values[0] = value;
  return values;
}

// The values the draw reads of one input, with every mixture's values after
// the previous one's, as the warnings read them: the caller's array where it
// already lies so, otherwise made here.
// (Strides count elements of arrays that the checks bound below 2^31.)
sampler::component_values for_draw(const Allocator& allocator, const Placement& in, std::int64_t M, std::int64_t c) {
  if (c <= 1 || in.mixture_stride == in.per_component * M)
    return {in.data, static_cast<std::ptrdiff_t>(in.mixture_stride)};
  return {gathered(allocator, in, M, c), static_cast<std::ptrdiff_t>(in.per_component * M)};
}

// Sigma as the draw reads it: variances in place, at the caller's stride;
// none for identity blocks.
void place_covariances(const Allocator& allocator, const Placement& in, std::int64_t M, std::int64_t c,
                       sampler::draw_request& draw) {
  switch (in.form) {
    case Form::absent: draw.sigma_form = sampler::covariance_form::identity; return;
    case Form::variances:
      draw.sigma_form = sampler::covariance_form::variances;
      draw.sigma = {in.data, static_cast<std::ptrdiff_t>(in.mixture_stride)};
      return;
    default: draw.sigma = for_draw(allocator, in, M, c);
  }
}

}  // namespace

sampler::draw_request prepare(const Layout& in, const Allocator& allocator) {
  sampler::draw_request draw{};
  draw.d = static_cast<int>(in.d);
  draw.M = static_cast<int>(in.M);
  draw.N = static_cast<int>(in.N);
  draw.c = static_cast<int>(in.c);
  draw.e = static_cast<int>(in.e);
  draw.mu = in.mu.form == Form::absent ? sampler::component_values{single(allocator, 0.0), 0}
                                       : for_draw(allocator, in.mu, in.M, in.c);
  place_covariances(allocator, in.sigma, in.M, in.c, draw);
  draw.p = in.p.form == Form::absent ? sampler::component_values{single(allocator, 1.0), 0}
                                     : for_draw(allocator, in.p, in.M, in.c);
  draw.factor = allocator.allocate(allocator.context, sampler::factor_doubles(draw));
  // One sample's scratch, only when a sample is drawn: d may be near 2^31
  // when nothing is.
  const std::int64_t one_sample = in.N > 0 && in.c > 0 && in.e > 0 ? in.d : 0;
  draw.z = allocator.allocate(allocator.context, one_sample);
  draw.y = allocator.allocate(allocator.context, one_sample);
  draw.running_sums = allocator.allocate(allocator.context, in.M);
  return draw;
}

}  // namespace mixdraw_entry
