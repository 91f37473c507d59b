// What `help mixdraw` says a drawing call does, worked out from the inputs'
// classes and shapes alone, without the entry's code: either the error that
// refuses it, or the explicit arrays (means d x M x c, covariance blocks
// d x d x M x c, weights M x c) whose plain draw by the core it returns, and
// the shapes of its outputs. The fuzz target compares the entry with it.
#ifndef TESTS_FUZZ_MIXDRAW_MODEL_H
#define TESTS_FUZZ_MIXDRAW_MODEL_H

#include <cstdint>
#include <vector>

#include "host/substitute/substitute_host.h"

namespace mixdraw_model {

struct Refusal {
  const char* identifier;
  const char* message;
};

// The documented refusals of a drawing call, with their exact texts.
extern const Refusal mu_shape, sigma_shape, p_shape, mu_class, sigma_class, p_class, count_class, extra_size_class,
    too_large, output_count;

// How the call gave its mixtures: what the warnings' conditions look at.
struct Forms {
  bool has_mu = false, has_sigma = false, weights_given = false;
  bool sigma_variances = false;  // d x 1 blocks: the diagonals only
  bool sigma_shared = false;     // one mixture's blocks for the whole grid
  bool p_shared = false;         // one mixture's weights for the whole grid (or a plain vector)
  std::int64_t mu_components = 1;  // mu's third dimension
  std::int64_t sigma_blocks = 1;   // blocks per mixture as sigma holds them
};

struct Verdict {
  const Refusal* refusal = nullptr;  // null: the call draws
  // The counts of the draw (meaningful once accepted).
  std::int64_t d = 1, M = 1, N = 1, c = 1, e = 1;
  Forms forms;
  std::vector<mwSize> samples_shape, components_shape;  // as the host holds them
  // Elements of the largest array that the call's draw works with: the
  // samples, the component numbers (when asked for), the covariance blocks
  // of every mixture (for variances their square roots, and the blocks
  // they stand for only when drawn in full).
  double largest_array = 0;
  double steps = 0;  // generator steps at the least: 1 + d for each sample
  // Multiply-adds of the draw of the explicit arrays (its factorisation and
  // its products), and whether the entry's own draw costs as much: false
  // when it draws from square roots (variances, or no sigma), O(d) a sample.
  double full_form_work = 0;
  bool drawn_in_full = true;
};

// A drawing call: its first input, if any, is not text (text makes a
// control call, which the fuzz target models itself).
Verdict judge(int nlhs, const std::vector<const mxArray*>& inputs);

// The explicit arrays of an accepted call, in the core's layout.
struct Explicit {
  std::vector<double> mu, sigma, p;
};
Explicit explicit_form(const Verdict& verdict, const std::vector<const mxArray*>& inputs);

}  // namespace mixdraw_model

#endif
