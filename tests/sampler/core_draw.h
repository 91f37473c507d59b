// The core's xorshift draw from a given state, with buffers of its own: what
// the entry must reproduce bit for bit.
#ifndef TESTS_SAMPLER_CORE_DRAW_H
#define TESTS_SAMPLER_CORE_DRAW_H

#include <cstdint>
#include <utility>
#include <vector>

#include "sampler/draw.h"
#include "sampler/generator.h"

// Samples and component numbers drawn from `state` for arrays already in the
// draw's layout; the state where the draw ends goes to `end_state` if given.
inline std::pair<std::vector<double>, std::vector<double>> core_draw(std::uint32_t state,
                                                                     const std::vector<double>& mu,
                                                                     const std::vector<double>& sigma,
                                                                     const std::vector<double>& p, int d, int M,
                                                                     int N, int c, int e,
                                                                     std::uint32_t* end_state = nullptr) {
  std::vector<double> samples(d * N * c * e), components(N * c * e), factor(d * d * M * c), z(d), y(d), sums(M);
  sampler::build_tables_once();
  sampler::xorshift_generator generator;
  generator.jsr = state;
  sampler::draw_request request = sampler::draw_request::packed(mu.data(), sigma.data(), p.data(), d, M, N, c, e);
  request.samples = samples.data();
  request.components = components.data();
  request.factor = factor.data();
  request.z = z.data();
  request.y = y.data();
  request.running_sums = sums.data();
  sampler::mixdraw(request, generator);
  if (end_state) *end_state = generator.jsr;
  return {samples, components};
}

#endif
