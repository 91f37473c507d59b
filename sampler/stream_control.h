// Seed and state control of mixdraw's random stream, in the host's manner
// (the control words in any case):
//   mixdraw('seed', s)          the state seed_state(s), and the clock is no
//                               longer mixed in
//   mixdraw('seed', 'shuffle')  the clock is mixed in again on every call
//   saved = mixdraw('state')    struct: state (double) and clock (logical)
//   mixdraw('seed', saved)      restores both
// Without any of these, every call mixes the clock in.
#ifndef SAMPLER_STREAM_CONTROL_H
#define SAMPLER_STREAM_CONTROL_H

#include "mex.h"

#include <cstdint>

namespace stream_control {

// A call whose first input is 'seed' or 'state' controls the stream instead of
// drawing.
bool is_control_call(int nrhs, const mxArray* prhs[]);

void run(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

// Whether a draw mixes the wall clock into the state first.
bool clock_mixing();

// The state an integer seed (1 to 2^32 - 1) sets: a fixed scrambling of the
// seed, so that nearby seeds start unrelated streams, on a cycle of at least
// 76,676,535 steps.
std::uint32_t seed_state(std::uint32_t seed);

}  // namespace stream_control

#endif
