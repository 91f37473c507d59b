// mixdraw's inputs as the entry reads them, once, before anything is
// allocated: the counts of the call and, for each of mu, sigma and p, the
// form it was given in and where the draw's values lie in it. The entry's
// checks fill it in; the draw's request (sampler/draw.h) and the warnings
// about the inputs are made from it.
#ifndef SAMPLER_INPUT_LAYOUT_H
#define SAMPLER_INPUT_LAYOUT_H

#include <cstdint>

namespace mixdraw_entry {

// How an input was given.
enum class Form {
  absent,     // not given (or p of 0 x 0): a default stands in
  full,       // d x 1 x M x ..., d x d x M x ... or 1 x 1 x M x ...
  variances,  // sigma as d x 1 x ...: the diagonals of diagonal blocks
  vector,     // p as a plain vector of one mixture's weights
};

// Where the values the draw reads lie in an input: component m of mixture k
// begins at data + per_component * m + mixture_stride * k (the components of
// a mixture lie one after another).
struct Placement {
  Form form = Form::absent;
  const double* data = nullptr;
  std::int64_t held = 0;            // values the input holds
  std::int64_t per_component = 0;   // d for a mean or variances, d*d for a block, 1 for a weight
  std::int64_t mixture_stride = 0;  // 0: one set for every mixture of the grid

  bool shared() const { return mixture_stride == 0; }
};

// One call's counts and the placement of its inputs, every test passed.
struct Layout {
  std::int64_t N = 1, d = 1, M = 1, c = 1, e = 1;
  std::int64_t mu_components = 1;  // mu's third dimension; M too, unless the weights are absent
  std::int64_t mu_ndims = 2;       // more than 3: mu holds a grid of mixtures
  int extra_sizes = 0;
  Placement mu, sigma, p;
};

}  // namespace mixdraw_entry

#endif
