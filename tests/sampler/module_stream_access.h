// The MEX module's one stream, as the tests read and set its xorshift state.
#ifndef TESTS_SAMPLER_MODULE_STREAM_ACCESS_H
#define TESTS_SAMPLER_MODULE_STREAM_ACCESS_H

#include <cstdint>

#include "sampler/stream.h"
#include "sampler/stream_control.h"

inline std::uint32_t module_xorshift() { return stream_control::module_stream().current().xorshift; }

// The module's stream at xorshift state `state` with the clock on, as
// mixdraw('seed', struct('state', state, 'clock', true)) leaves it.
inline void set_module_xorshift(std::uint32_t state) {
  using kind = mixdraw_stream::field::kind;
  mixdraw_stream::saved_fields saved;
  saved.state.is = saved.clock.is = kind::real;
  saved.state.double_class = true;
  saved.state.values = {static_cast<double>(state)};
  saved.clock.logical = true;
  saved.clock.values = {1.0};
  stream_control::module_stream().restore(saved);
}

#endif
