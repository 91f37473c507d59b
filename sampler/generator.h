// The sampler's own random source: a 32-bit xorshift state, uniforms made
// from one step of it, and standard normals by the Ziggurat method with 128
// boxes. Each stream holds its generator's state as a value; the tables are
// built once and then only read, so streams may draw on several threads.
#ifndef SAMPLER_GENERATOR_H
#define SAMPLER_GENERATOR_H

#include <cmath>
#include <cstdint>

namespace sampler {

// One stream's xorshift generator.
struct xorshift_generator {
  std::uint32_t jsr = 0;  // xorshift state
  std::int32_t hz = 0;    // state of the latest normal attempt, read as signed
  std::int32_t iz = 0;    // its box: the low 7 bits of that state
  // Steps the slow path has taken: with the one step a uniform or a first
  // attempt takes, they count a draw's steps exactly.
  std::uint64_t slow_path_steps = 0;
};

extern std::uint32_t kn[128];  // fast-path thresholds, each below 2^31
extern double wn[128];         // box i maps a draw hz to the abscissa hz * wn[i]
extern double fn[128];         // exp(-x^2/2) at the box edges

// One xorshift step (shifts 17, 13, 5). The result is the new state itself.
constexpr std::uint32_t next_state(std::uint32_t s) {
  s ^= s << 17;
  s ^= s >> 13;
  s ^= s << 5;
  return s;
}

// Uniform strictly inside (0, 1). The multiplier is a little below 2^-32, so
// neither end is ever reached; state 0 gives exactly 0.5.
constexpr double uniform_from(std::uint32_t s) {
  return 0.5 + static_cast<double>(static_cast<std::int32_t>(s)) * 2.328306e-10;
}

// |hz| as read from the state, exact for -2^31 (which fails every threshold).
constexpr std::uint32_t magnitude(std::uint32_t s) {
  const std::uint32_t sign = static_cast<std::uint32_t>(static_cast<std::int32_t>(s) >> 31);
  return (s ^ sign) - sign;
}

inline std::uint32_t jsr_step(xorshift_generator& g) {
  g.jsr = next_state(g.jsr);
  return g.jsr;
}

inline double uni(xorshift_generator& g) { return uniform_from(jsr_step(g)); }

// The Ziggurat's slow path for any source of 32-bit words (words.next()).
// Precondition: attempt and box hold the attempt that has just failed the
// fast-path test; they hold the last attempt on return (the tail leaves them).
template <typename Words>
double ziggurat_slow_path(std::int32_t& attempt, std::int32_t& box, Words& words);

// Slow path of a normal draw. Precondition: g.hz and g.iz hold the attempt
// that has just failed the fast-path test.
double nfix(xorshift_generator& g);

inline double randn(xorshift_generator& g) {
  const std::uint32_t s = jsr_step(g);
  g.hz = static_cast<std::int32_t>(s);
  g.iz = static_cast<std::int32_t>(s & 127);
  if (magnitude(s) < kn[g.iz]) return g.hz * wn[g.iz];
  return nfix(g);
}

template <typename Words>
double ziggurat_slow_path(std::int32_t& attempt, std::int32_t& box, Words& words) {
  for (;;) {
    const double x = attempt * wn[box];
    if (box == 0) {
      // Base strip beyond the edge: sample the tail. The tail constants are
      // the rounded ones the stream has always used, not the strip's edge.
      double t;
      do {
        t = -std::log(uniform_from(words.next())) * 0.2904764;
      } while (t * t > -2.0 * std::log(uniform_from(words.next())));
      return attempt > 0 ? 3.44262 + t : -3.44262 - t;
    }
    // Wedge between box `box` and the density; equality rejects.
    if (std::exp(-0.5 * x * x) > fn[box] + uniform_from(words.next()) * (fn[box - 1] - fn[box])) return x;
    const std::uint32_t s = words.next();
    attempt = static_cast<std::int32_t>(s);
    box = static_cast<std::int32_t>(s & 127);
    if (magnitude(s) < kn[box]) return attempt * wn[box];
  }
}

// Builds kn, wn and fn; the same values on every call.
void randnini();

// Builds the tables on the first call in the process, on whichever thread:
// a draw calls it before it reads them.
void build_tables_once();

// Mixes the calendar time (whole seconds) into the state.
void randini(xorshift_generator& g);

}  // namespace sampler

#endif
