#include "sampler/draw.h"

#include <algorithm>
#include <cmath>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "sampler/cholesky.h"
#include "sampler/fast_path_bounds.h"
#include "sampler/generator.h"
#include "sampler/philox.h"

// Code-generation hints for GCC and Clang; MSVC (the other host compiler)
// builds the same operations without the first two.
#if defined(__GNUC__)
#define SAMPLER_LIKELY(condition) __builtin_expect(static_cast<bool>(condition), 1)
#define SAMPLER_UNROLL_IN_FULL _Pragma("GCC unroll 8")
#define SAMPLER_NOINLINE __attribute__((noinline))
#define SAMPLER_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define SAMPLER_LIKELY(condition) (condition)
#define SAMPLER_UNROLL_IN_FULL
#define SAMPLER_NOINLINE __declspec(noinline)
#define SAMPLER_ALWAYS_INLINE __forceinline
#endif
// GCC and Clang on x86 also compile the Philox draw for AVX2 and AVX-512,
// each function with its own target attribute, chosen with the block maker's
// instruction set at run time (no -m flag).
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define SAMPLER_WIDE_DRAWS 1
#endif

namespace sampler {
namespace {

// Calls body(i) for i = 0, ..., count - 1. With the dimension fixed at
// compile time (D > 0) the loop is unrolled in full, so one sample's normals
// and sums stay in registers and no loop branch with a changing trip count is
// left to mispredict; unrolling the run-time case would only slow it down.
template <int D, typename Body>
inline void for_each_index(std::ptrdiff_t count, Body&& body) {
  if constexpr (D > 0) {
    SAMPLER_UNROLL_IN_FULL
    for (std::ptrdiff_t i = 0; i < count; ++i) body(i);
  } else {
    for (std::ptrdiff_t i = 0; i < count; ++i) body(i);
  }
}

// The factors that the samples read, made once a call before the first
// sample: d x d lower factors, or for diagonal blocks their d square roots.
struct Factors {
  const double* values = nullptr;
  bool diagonal = false;
  std::ptrdiff_t mixture_stride = 0;  // 0: every mixture shares the first one's
};

// The blocks of a request's variances (or identity): M for each of
// `mixtures` mixtures, a single one when the grid shares its set.
struct DiagonalBlocks {
  const draw_request& r;
  std::ptrdiff_t d, M, mixtures;

  explicit DiagonalBlocks(const draw_request& request)
      : r(request), d(request.d), M(request.M),
        mixtures(request.sigma_form == covariance_form::identity || request.sigma.mixture_stride == 0 ? 1 : request.c) {}
  std::ptrdiff_t count() const { return M * mixtures; }
  double variance(std::ptrdiff_t b, std::ptrdiff_t i) const {
    return r.sigma_form == covariance_form::identity ? 1.0
                                                     : r.sigma.data[r.sigma.mixture_stride * (b / M) + d * (b % M) + i];
  }
  // Whether every variance before the last of its block is positive (not
  // NaN): the factor is then diag(sqrt(v)), exactly +0.0 elsewhere.
  bool positive_pivots() const {
    for (std::ptrdiff_t b = 0; b < count(); ++b)
      for (std::ptrdiff_t i = 0; i < d - 1; ++i)
        if (!(variance(b, i) > 0.0)) return false;
    return true;
  }
};

Factors factorise(const draw_request& r) {
  const std::ptrdiff_t d = r.d, M = r.M, c = r.c;
  Factors f{r.factor, r.sigma_form != covariance_form::blocks, 0};
  if (d <= 0 || M <= 0 || c <= 0) return f;
  if (!f.diagonal) {
    for (std::ptrdiff_t k = 0; k < c; ++k)
      chol(r.sigma.data + r.sigma.mixture_stride * k, r.factor + d * d * M * k, r.d, r.M);
    f.mixture_stride = d * d * M;
    return f;
  }
  // On a diagonal block the factorisation's operations reduce to square
  // roots: each pivot is its variance minus squares of exact +0.0, which
  // leaves it unchanged (-0.0 and NaN included).
  const DiagonalBlocks blocks(r);
  f.mixture_stride = blocks.mixtures == 1 ? 0 : d * M;
  for (std::ptrdiff_t b = 0; b < blocks.count(); ++b)
    for (std::ptrdiff_t i = 0; i < d; ++i) r.factor[d * b + i] = std::sqrt(blocks.variance(b, i));
  if (blocks.positive_pivots()) return f;
  // A variance before the last that is not positive makes the rest of its
  // block's factor NaN, with payloads that follow the operand order the
  // compiler gives each sum, which may differ between two compiled forms of
  // the same loop: the call is drawn as the full blocks' draw is, from full
  // factors placed after the roots.
  double* full = r.factor + d * blocks.count();
  std::fill_n(full, d * d * blocks.count(), 0.0);
  for (std::ptrdiff_t b = 0; b < blocks.count(); ++b)
    for (std::ptrdiff_t i = 0; i < d; ++i) full[d * d * b + i * (d + 1)] = blocks.variance(b, i);
  chol(full, full, r.d, static_cast<int>(blocks.count()));
  return {full, false, f.mixture_stride * d};
}

struct Grid {
  const double* mu;
  const double* p;
  std::ptrdiff_t mu_stride, p_stride;
  const Factors& factors;
  std::ptrdiff_t d, M, N, c, e;
  double* samples;
  double* components;
  double* z;
  double* y;
  double* sums;
};

Grid grid(const draw_request& r, const Factors& factors) {
  return {r.mu.data, r.p.data, r.mu.mixture_stride, r.p.mixture_stride, factors, r.d, r.M, r.N, r.c, r.e,
          r.samples, r.components, r.z, r.y, r.running_sums};
}

// What one mixture's samples read: its running sums, factors and means.
struct Mixture {
  const double* sums;
  bool nondecreasing;
  const double* factors;
  const double* means;
};

Mixture mixture(const Grid& g, std::ptrdiff_t k, double* sums) {
  // A single component reads no weight, and p may then hold none.
  const double* weights = g.M > 1 ? g.p + g.p_stride * k : g.p;
  return {sums, form_running_sums(weights, static_cast<int>(g.M), sums), g.factors.values + g.factors.mixture_stride * k,
          g.mu + g.mu_stride * k};
}

// y = L*z over the lower triangle only: the factor's upper triangle holds
// exact zeros, whose products cannot change a sum that starts at +0.0.
template <int D>
inline void lower_product(const double* L, std::ptrdiff_t d, const double* z, double* y) {
  for_each_index<D>(d, [&](std::ptrdiff_t r) {
    double sum = 0.0;
    for_each_index<D>(r + 1, [&](std::ptrdiff_t s) { sum += L[r + d * s] * z[s]; });
    y[r] = sum;
  });
}

#ifdef SAMPLER_WIDE_DRAWS
// The same y = L*z column by column, in vectors of Lanes rows (Lanes divides
// D). Row r still adds its terms s = 0, ..., r in that order, then the upper
// triangle's exact zeros, whose products leave a sum that started at +0.0 as
// it is (such a sum is never -0.0): the bits are lower_product's, and a
// column's rows are added at once.
template <int Lanes>
struct column_vector;
template <>
struct column_vector<4> {
  typedef double type __attribute__((vector_size(4 * sizeof(double))));
};
template <>
struct column_vector<8> {
  typedef double type __attribute__((vector_size(8 * sizeof(double))));
};

template <int D, int Lanes>
inline void lower_product_by_columns(const double* L, const double* z, double* y) {
  static_assert(D % Lanes == 0, "a column fills its vectors");
  using lanes = typename column_vector<Lanes>::type;
  constexpr int vectors = D / Lanes;
  lanes sums[vectors] = {};
  for (int s = 0; s < D; ++s)
    for (int v = 0; v < vectors; ++v) {
      lanes column;
      std::memcpy(&column, L + D * s + Lanes * v, sizeof column);
      sums[v] += column * z[s];
    }
  std::memcpy(y, sums, sizeof sums);
}

// The widest vectors, at most `widest` lanes, that a column of D rows fills;
// 0 where none of four lanes or more does: its rows are added one by one,
// which for so few rows costs no more (measured).
constexpr int column_lanes(int D, int widest) {
  for (int lanes = widest; lanes >= 4; lanes /= 2)
    if (D > 0 && D % lanes == 0) return lanes;
  return 0;
}
#endif

// `count` samples of one mixture, from the 32-bit words words.next() gives:
// one uniform to choose a component, d normals, L*z + mu. The dimension is
// fixed at compile time for small D (the normals and the product then live in
// registers) or read at run time for D = 0. A normal's fast path is inline,
// its test words.accepts; words.slow_path takes over an attempt that fails it.
// ColumnLanes > 0 (full blocks, a D that it divides) forms L*z column by
// column, in vectors of that many rows.
template <int D, bool StoreComponents, bool Diagonal, int ColumnLanes, typename Words>
SAMPLER_ALWAYS_INLINE void draw_samples(const Grid& g, const Mixture& mix, std::ptrdiff_t count, double*& out,
                                        double*& component_out, double* z, double* y, Words& words) {
  const std::ptrdiff_t d = D > 0 ? D : g.d;
  const int M = static_cast<int>(g.M);
  for (std::ptrdiff_t i = 0; i < count; ++i) {
    const double u = uniform_from(words.next());
    const int t = mix.nondecreasing ? choose_component_counting(mix.sums, M, u) : choose_component(mix.sums, M, u);
    if constexpr (StoreComponents) *component_out++ = t;

    for_each_index<D>(d, [&](std::ptrdiff_t r) {
      const std::uint32_t word = words.next();
      const std::uint32_t box = word & 127;
      if (SAMPLER_LIKELY(words.accepts(word, box))) {
        z[r] = static_cast<std::int32_t>(word) * wn[box];
        words.accepted(word);
      } else {
        z[r] = words.slow_path(word);
      }
    });

    if constexpr (Diagonal) {
      // The full sum's one nonzero term, after its +0.0 start and zero
      // terms: a zero product then gives +0.0 as there, never -0.0.
      const double* root = mix.factors + d * (t - 1);
      for_each_index<D>(d, [&](std::ptrdiff_t r) { y[r] = 0.0 + root[r] * z[r]; });
#ifdef SAMPLER_WIDE_DRAWS
    } else if constexpr (ColumnLanes > 0) {
      lower_product_by_columns<D, ColumnLanes>(mix.factors + D * D * (t - 1), z, y);
#endif
    } else {
      lower_product<D>(mix.factors + d * d * (t - 1), d, z, y);
    }
    const double* mean = mix.means + d * (t - 1);
    for_each_index<D>(d, [&](std::ptrdiff_t r) { out[r] = y[r] + mean[r]; });
    out += d;
  }
}

// The xorshift stream with its state in a local: the generator's hz and iz
// are written back only around the out-of-line slow path and at the end, so
// the results and the final state are those of calling uni, randn and
// matvect in turn.
struct xorshift_words {
  xorshift_generator& generator;
  std::uint32_t state;
  std::uint32_t last_attempt;
  std::uint32_t next() { return state = next_state(state); }
  bool accepts(std::uint32_t word, std::uint32_t box) const { return magnitude(word) < kn[box]; }
  void accepted(std::uint32_t word) { last_attempt = word; }
  double slow_path(std::uint32_t word) {
    generator.jsr = state;
    generator.hz = static_cast<std::int32_t>(word);
    generator.iz = static_cast<std::int32_t>(word & 127);
    const double x = nfix(generator);
    state = generator.jsr;
    last_attempt = static_cast<std::uint32_t>(generator.hz);
    return x;
  }
};

// The whole grid from the xorshift stream, j, k, i in that order. Each
// instantiation stays a function of its own: merged into the dispatch below
// they shared one register allocation and the run-time case ran measurably
// slower.
template <int D, bool StoreComponents, bool Diagonal>
SAMPLER_NOINLINE void draw_grid(const Grid& g, xorshift_generator& generator) {
  double z_local[D > 0 ? D : 1];
  double y_local[D > 0 ? D : 1];
  double* const z = D > 0 ? z_local : g.z;
  double* const y = D > 0 ? y_local : g.y;
  xorshift_words words{generator, generator.jsr, static_cast<std::uint32_t>(generator.hz)};
  double* out = g.samples;
  double* component_out = g.components;
  for (std::ptrdiff_t j = 0; j < g.e; ++j)
    for (std::ptrdiff_t k = 0; k < g.c; ++k)
      draw_samples<D, StoreComponents, Diagonal, 0>(g, mixture(g, k, g.sums), g.N, out, component_out, z, y, words);
  generator.jsr = words.state;
  generator.hz = static_cast<std::int32_t>(words.last_attempt);
  generator.iz = static_cast<std::int32_t>(words.last_attempt & 127);
}

// Main-stream words of a batch of samples, read in order from a buffer that
// starts at stream position `first`. Words come from memory, not from a
// chain of steps, so a normal's few instructions are what a sample waits on:
// the fast-path test takes the one comparison of fast_path_bounds.
struct philox_words {
  philox_key key;
  std::uint32_t substream;
  std::uint64_t first;
  const std::uint32_t* buffer;
  const std::uint32_t* word;
  const fast_path_bounds& bounds;
  std::uint32_t next() { return *word++; }
  bool accepts(std::uint32_t attempt_word, std::uint32_t box) const { return bounds.accepts(attempt_word, box); }
  void accepted(std::uint32_t) {}
  double slow_path(std::uint32_t attempt_word) {
    philox_side_stream side(key, substream, first + static_cast<std::uint64_t>(word - buffer) - 1);
    std::int32_t attempt = static_cast<std::int32_t>(attempt_word);
    std::int32_t box = static_cast<std::int32_t>(attempt_word & 127);
    return ziggurat_slow_path(attempt, box, side);
  }
};

// Samples first ... last - 1 of the grid (counted j, k, i) from the Philox
// stream: sample q reads main-stream words first_word + (1 + d) * q onward,
// so the range may be drawn anywhere, in any order. Inlined into each
// instruction set's function below.
template <int D, bool StoreComponents, bool Diagonal, int ColumnLanes>
SAMPLER_ALWAYS_INLINE void draw_philox_samples(const Grid& g, philox_key key, std::uint32_t substream,
                                               std::uint64_t first_word, std::ptrdiff_t first, std::ptrdiff_t last) {
  const std::ptrdiff_t d = D > 0 ? D : g.d;
  const std::ptrdiff_t words_per_sample = 1 + d;
  // Samples whose words are made at once: about 16 KiB of words, fewer for a
  // small draw, at least one sample.
  constexpr std::ptrdiff_t batch_words = 4096;
  const std::ptrdiff_t batch = std::max<std::ptrdiff_t>(1, std::min(last - first, batch_words / words_per_sample));
  std::vector<double> scratch(D > 0 ? g.M : 2 * d + g.M);
  double* const sums = scratch.data();
  double z_local[D > 0 ? D : 1];
  double y_local[D > 0 ? D : 1];
  double* const z = D > 0 ? z_local : sums + g.M;
  double* const y = D > 0 ? y_local : z + d;
  std::vector<std::uint32_t> buffer(static_cast<std::size_t>(batch * words_per_sample));
  const fast_path_bounds bounds;

  double* out = g.samples + d * first;
  double* component_out = g.components ? g.components + first : nullptr;
  for (std::ptrdiff_t q = first; q < last;) {
    const std::ptrdiff_t mixture_end = std::min(last, (q / g.N + 1) * g.N);
    const Mixture mix = mixture(g, (q / g.N) % g.c, sums);
    while (q < mixture_end) {
      const std::ptrdiff_t count = std::min(batch, mixture_end - q);
      const std::uint64_t position = first_word + static_cast<std::uint64_t>(words_per_sample * q);
      philox_stream_words(key, substream, position, static_cast<std::size_t>(count * words_per_sample),
                          buffer.data());
      philox_words words{key, substream, position, buffer.data(), buffer.data(), bounds};
      draw_samples<D, StoreComponents, Diagonal, ColumnLanes>(g, mix, count, out, component_out, z, y, words);
      q += count;
    }
  }
}

// The range with the base instruction set, products row by row.
template <int D, bool StoreComponents, bool Diagonal>
SAMPLER_NOINLINE void draw_philox_range(const Grid& g, philox_key key, std::uint32_t substream,
                                        std::uint64_t first_word, std::ptrdiff_t first, std::ptrdiff_t last) {
  draw_philox_samples<D, StoreComponents, Diagonal, 0>(g, key, substream, first_word, first, last);
}

#ifdef SAMPLER_WIDE_DRAWS
// With full blocks of a fixed dimension, wide vectors form a sample's
// product a column at a time; the rest is as in the base set. One function
// per set, each compiled for it by its target attribute.
#define SAMPLER_WIDE_PHILOX_RANGE(name, target_set, widest_lanes)                                                \
  template <int D, bool StoreComponents>                                                                         \
  __attribute__((target(target_set))) SAMPLER_NOINLINE void name(                                                \
      const Grid& g, philox_key key, std::uint32_t substream, std::uint64_t first_word, std::ptrdiff_t first,    \
      std::ptrdiff_t last) {                                                                                     \
    draw_philox_samples<D, StoreComponents, false, column_lanes(D, widest_lanes)>(g, key, substream, first_word, \
                                                                                  first, last);                  \
  }
SAMPLER_WIDE_PHILOX_RANGE(draw_philox_range_avx2, "avx2", 4)
SAMPLER_WIDE_PHILOX_RANGE(draw_philox_range_avx512, "avx512f", 8)
#undef SAMPLER_WIDE_PHILOX_RANGE
#endif

// The range with the instruction set that makes the blocks.
template <int D, bool StoreComponents, bool Diagonal>
void draw_philox_range_in_use(const Grid& g, philox_key key, std::uint32_t substream, std::uint64_t first_word,
                              std::ptrdiff_t first, std::ptrdiff_t last) {
#ifdef SAMPLER_WIDE_DRAWS
  if constexpr (column_lanes(D, 8) > 0 && !Diagonal) {
    switch (philox_instruction_set_in_use()) {
      case philox_instruction_set::avx512:
        return draw_philox_range_avx512<D, StoreComponents>(g, key, substream, first_word, first, last);
      case philox_instruction_set::avx2:
        return draw_philox_range_avx2<D, StoreComponents>(g, key, substream, first_word, first, last);
      default: break;
    }
  }
#endif
  draw_philox_range<D, StoreComponents, Diagonal>(g, key, substream, first_word, first, last);
}

// Calls run(std::integral_constant<int, D>()) with D = d for d up to 8, else
// D = 0 (the dimension read at run time).
template <typename Run>
void with_dimension(std::ptrdiff_t d, Run&& run) {
  switch (d) {
    case 1: return run(std::integral_constant<int, 1>());
    case 2: return run(std::integral_constant<int, 2>());
    case 3: return run(std::integral_constant<int, 3>());
    case 4: return run(std::integral_constant<int, 4>());
    case 5: return run(std::integral_constant<int, 5>());
    case 6: return run(std::integral_constant<int, 6>());
    case 7: return run(std::integral_constant<int, 7>());
    case 8: return run(std::integral_constant<int, 8>());
    default: return run(std::integral_constant<int, 0>());
  }
}

// Calls run(D, StoreComponents, Diagonal), each an integral constant, as the
// grid's dimension, outputs and factors say.
template <typename Run>
void with_variant(const Grid& g, Run&& run) {
  with_dimension(g.d, [&](auto D) {
    auto with_store = [&](auto store) {
      if (g.factors.diagonal)
        run(D, store, std::true_type());
      else
        run(D, store, std::false_type());
    };
    if (g.components)
      with_store(std::true_type());
    else
      with_store(std::false_type());
  });
}

// Words below which a draw is not worth another thread's start-up.
constexpr std::uint64_t words_per_thread = 1 << 16;

void draw_philox(const Grid& g, philox_key key, std::uint32_t substream, std::uint64_t first_word, int threads) {
  const std::ptrdiff_t total = g.N * g.c * g.e;
  const std::uint64_t words = static_cast<std::uint64_t>(total) * static_cast<std::uint64_t>(1 + g.d);
  const std::ptrdiff_t parts = std::max<std::ptrdiff_t>(
      1, std::min<std::ptrdiff_t>(threads, static_cast<std::ptrdiff_t>(words / words_per_thread)));
  // No exception may leave a thread (it would end the process): a part whose
  // scratch cannot be allocated says so, and the draw fails once every
  // thread has been joined.
  std::atomic<bool> exhausted{false};
  auto run_part = [&](std::ptrdiff_t part) noexcept {
    const std::ptrdiff_t first = total * part / parts, last = total * (part + 1) / parts;
    try {
      with_variant(g, [&](auto D, auto store, auto diagonal) {
        draw_philox_range_in_use<decltype(D)::value, decltype(store)::value, decltype(diagonal)::value>(
            g, key, substream, first_word, first, last);
      });
    } catch (const std::bad_alloc&) {
      exhausted = true;
    }
  };
  // Each thread owns a contiguous range of samples and writes only its own
  // outputs. Should a thread fail to start, its range is drawn here instead.
  std::vector<std::thread> helpers;
  std::ptrdiff_t part = 1;
  try {
    helpers.reserve(static_cast<std::size_t>(parts - 1));
    for (; part < parts; ++part) helpers.emplace_back(run_part, part);
  } catch (const std::exception&) {  // std::system_error: no thread;
                                     // std::bad_alloc: no room for one
  }
  for (std::ptrdiff_t rest = part; rest < parts; ++rest) run_part(rest);
  run_part(0);
  for (std::thread& helper : helpers) helper.join();
  if (exhausted) throw scratch_exhausted();
}

}  // namespace

draw_request draw_request::packed(const double* mu, const double* sigma, const double* p, int d, int M, int N, int c,
                                  int e) {
  draw_request r;
  r.d = d;
  r.M = M;
  r.N = N;
  r.c = c;
  r.e = e;
  // A single mixture has no stride to take (and d may be near 2^31 when
  // there is none).
  const std::ptrdiff_t one_if_several = c > 1 ? 1 : 0;
  r.mu = {mu, one_if_several * d * M};
  r.sigma = {sigma, one_if_several * d * d * M};
  r.p = {p, one_if_several * M};
  return r;
}

std::int64_t factor_doubles(const draw_request& r) {
  if (r.d <= 0 || r.M <= 0 || r.c <= 0) return 0;
  const std::int64_t d = r.d, M = r.M, c = r.c;
  if (r.sigma_form == covariance_form::blocks) return d * d * M * c;
  const DiagonalBlocks blocks(r);
  return d * blocks.count() + (blocks.positive_pivots() ? 0 : d * d * blocks.count());
}

void mixdraw(const draw_request& r, xorshift_generator& generator) {
  const Factors factors = factorise(r);
  if (r.e <= 0 || r.c <= 0 || r.N <= 0 || r.M <= 0) return;
  const Grid g = grid(r, factors);
  with_variant(g, [&](auto D, auto store, auto diagonal) {
    draw_grid<decltype(D)::value, decltype(store)::value, decltype(diagonal)::value>(g, generator);
  });
}

void mixdraw_philox(const draw_request& r, philox_key key, std::uint32_t substream, std::uint64_t first_word,
                    int threads) {
  const Factors factors = factorise(r);
  if (r.e <= 0 || r.c <= 0 || r.N <= 0 || r.M <= 0) return;
  draw_philox(grid(r, factors), key, substream, first_word, threads);
}

}  // namespace sampler
