// The sampler's own random source: a 32-bit xorshift state, uniforms made
// from one step of it, and standard normals by the Ziggurat method with 128
// boxes. The state and tables are module-wide; nothing here is thread-safe.
#ifndef SAMPLER_GENERATOR_H
#define SAMPLER_GENERATOR_H

#include <cstdint>

namespace sampler {

extern std::uint32_t jsr;      // xorshift state
extern std::int32_t hz;        // state of the latest normal attempt, read as signed
extern std::int32_t iz;        // its box: the low 7 bits of that state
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

inline std::uint32_t jsr_step() {
  jsr = next_state(jsr);
  return jsr;
}

inline double uni() { return uniform_from(jsr_step()); }

// Slow path of a normal draw. Precondition: hz and iz hold the attempt that
// has just failed the fast-path test.
double nfix();

inline double randn() {
  const std::uint32_t s = jsr_step();
  hz = static_cast<std::int32_t>(s);
  iz = static_cast<std::int32_t>(s & 127);
  if (magnitude(s) < kn[iz]) return hz * wn[iz];
  return nfix();
}

// Builds kn, wn and fn; the same values on every call.
void randnini();

// Mixes the calendar time (whole seconds) into the state.
void randini();

}  // namespace sampler

#endif
