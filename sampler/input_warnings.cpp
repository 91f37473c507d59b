#include "sampler/input_warnings.h"

#include <algorithm>
#include <cstdio>

#include "host/stream_host.h"
#include "sampler/diagnostics.h"
#include "sampler/message_text.h"

namespace mixdraw_entry {
namespace {

// printf-style text for a warning with that identifier.
template <typename... Values>
void warn(const char* identifier, const char* format, Values... values) {
  stream_host::warn(identifier, sampler::formatted(format, values...).c_str());
}

// Flat index b = m + M*k of an item in the draw's layout, as "component m+1
// of mixture k+1".
struct Item {
  long long component, mixture;
  Item(std::int64_t b, std::int64_t M) : component(b % M + 1), mixture(b / M + 1) {}
};

// Mixtures whose values a search looks at: a set shared by the grid once.
std::int64_t distinct_mixtures(const Placement& in, std::int64_t c) {
  return in.shared() ? std::min<std::int64_t>(c, 1) : c;
}

const char* plural(std::int64_t count) { return count == 1 ? "" : "s"; }

// Text for sigma or p holding values that no mixture uses, naming the first
// of them by its place in the caller's array; empty when there are none.
struct Surplus {
  char text[240] = "";
  explicit operator bool() const { return *text != '\0'; }
};

Surplus sigma_surplus(const Layout& in) {
  Surplus surplus;
  const Placement& s = in.sigma;
  // Without weights only the first block of each mixture is used, which
  // mixdraw:weightsOmitted tells.
  const bool weighted = in.p.form != Form::absent || in.mu_components == 1;
  if (!weighted || s.form == Form::absent || in.d == 0 || in.c == 0) return surplus;
  // Mixture k uses blocks stride*k to stride*k + M - 1: one run from the
  // first block, or a gap after the first mixture's.
  const std::int64_t stride = s.mixture_stride / s.per_component;
  const std::int64_t first_unused = stride == in.M && in.c > 1 ? in.M * in.c : in.M;
  const std::int64_t held = s.held / s.per_component;
  if (held <= first_unused) return surplus;
  const char* unit = s.form == Form::variances ? "sets of variances" : "blocks";
  const long long M = in.M, c = in.c;
  if (s.shared() && in.c > 1)
    std::snprintf(surplus.text, sizeof surplus.text,
                  "sigma holds %lld %s, one set for all %lld mixtures, but a mixture of %lld component%s uses only "
                  "%lld: sigma(:, :, %lld) is the first never used",
                  static_cast<long long>(held), unit, c, M, plural(M), M, static_cast<long long>(first_unused + 1));
  else
    std::snprintf(surplus.text, sizeof surplus.text,
                  "sigma holds %lld %s, but %lld mixture%s of %lld component%s use%s only %lld: sigma(:, :, %lld) is "
                  "the first never used",
                  static_cast<long long>(held), unit, c, plural(c), M, plural(M), c == 1 ? "s" : "", M * c,
                  static_cast<long long>(first_unused + 1));
  return surplus;
}

Surplus p_surplus(const Layout& in) {
  Surplus surplus;
  const long long M = in.M, c = in.c;
  if (in.p.form == Form::full && c > 0 && in.p.held > M * c)
    std::snprintf(surplus.text, sizeof surplus.text,
                  "p holds %lld weights, but %lld mixture%s of %lld component%s use%s only %lld: p(%lld) is the first "
                  "never used",
                  static_cast<long long>(in.p.held), c, plural(c), M, plural(M), c == 1 ? "s" : "", M * c, M * c + 1);
  return surplus;
}

// The first block whose factor is not that of a positive definite block.
// Square roots of variances count as the diagonal of a factor that is zero
// elsewhere; a set shared by the grid counts for the first mixture.
std::int64_t first_indefinite_block(const sampler::draw_request& draw) {
  const std::int64_t d = draw.d, values = sampler::factor_doubles(draw);
  if (draw.sigma_form == sampler::covariance_form::blocks)
    return sampler::first_indefinite_block(draw.factor, d, values / std::max<std::int64_t>(d * d, 1));
  const std::int64_t root = sampler::first_indefinite_block(draw.factor, 1, values);
  return root >= 0 ? root / d : -1;
}

}  // namespace

void warn_about_inputs(const Layout& in, const sampler::draw_request& draw) {
  const std::int64_t M = in.M, c = in.c, d = in.d;
  if (const std::int64_t t = sampler::first_nonfinite_item(draw.mu.data, d, M * c); t >= 0) {
    const Item at(t, M);
    warn("mixdraw:nonFiniteMean",
         "the mean of component %lld of mixture %lld holds NaN or Inf: so does every vector drawn from it",
         at.component, at.mixture);
  }
  if (in.sigma.form == Form::full)
    if (const std::int64_t a =
            sampler::first_asymmetric_element(draw.sigma.data, d, M * distinct_mixtures(in.sigma, c));
        a >= 0) {
      const Item at(a / (d * d), M);
      const std::int64_t r = a % (d * d) % d, s = a % (d * d) / d;  // r > s
      warn("mixdraw:asymmetricSigma",
           "the covariance of component %lld of mixture %lld is not symmetric: only its upper triangle is read, "
           "where element (%lld, %lld) is %s, while (%lld, %lld) below is %s",
           at.component, at.mixture, static_cast<long long>(s + 1), static_cast<long long>(r + 1),
           sampler::shortest_text(draw.sigma.data[a + (r - s) * (d - 1)]).c_str(), static_cast<long long>(r + 1),
           static_cast<long long>(s + 1), sampler::shortest_text(draw.sigma.data[a]).c_str());
    }
  if (const std::int64_t t = first_indefinite_block(draw); t >= 0) {
    const Item at(t, M);
    warn("mixdraw:notPositiveDefinite",
         "sigma of component %lld of mixture %lld is not positive definite: its samples may hold NaN or "
         "infinities",
         at.component, at.mixture);
  }

  if (in.p.form == Form::absent && in.mu_components > 1)
    warn("mixdraw:weightsOmitted",
         "mu holds %lld components, but no weights were given: every vector is drawn from component 1 of its "
         "mixture, and component 2 of mixture 1 is never drawn (give p to draw from all of them)",
         static_cast<long long>(in.mu_components));
  const std::int64_t p_mixtures = distinct_mixtures(in.p, c);
  if (const std::int64_t w = sampler::first_invalid_weight(draw.p.data, M, p_mixtures); w >= 0) {
    const Item at(w, M);
    warn("mixdraw:invalidWeight",
         "weight %lld of mixture %lld is NaN or negative: components are not drawn in proportion to the weights",
         at.component, at.mixture);
  }
  if (const std::int64_t k = sampler::first_unnormalised_mixture(draw.p.data, M, p_mixtures); k >= 0)
    warn("mixdraw:weightsNotNormalised",
         "the weights of mixture %lld sum to %s, not 1: they are used as given, not rescaled, so component %lld, "
         "the last, takes whatever probability the weights before it leave",
         static_cast<long long>(k + 1), sampler::shortest_text(sampler::weight_sum(draw.p.data + M * k, M)).c_str(),
         static_cast<long long>(M));
  if (const std::int64_t t = sampler::first_unreachable_component(draw.p.data, M, p_mixtures); t >= 0) {
    const Item at(t, M);
    warn("mixdraw:unreachableComponent",
         "component %lld of mixture %lld can never be drawn: the weights before it already sum to 1 or more",
         at.component, at.mixture);
  }

  const Surplus sigma = sigma_surplus(in), p = p_surplus(in);
  if (sigma || p) warn("mixdraw:extraBlocks", "%s%s%s", sigma.text, sigma && p ? "; " : "", p.text);
}

}  // namespace mixdraw_entry
