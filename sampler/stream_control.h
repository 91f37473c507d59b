// Seed and state control of mixdraw's random stream, in the host's manner:
//   mixdraw('seed', s)          state s, and the clock is no longer mixed in
//   mixdraw('seed', 'shuffle')  the clock is mixed in again on every call
//   saved = mixdraw('state')    struct: state (double) and clock (logical)
//   mixdraw('seed', saved)      restores both
// Without any of these, every call mixes the clock in.
#ifndef SAMPLER_STREAM_CONTROL_H
#define SAMPLER_STREAM_CONTROL_H

#include "mex.h"

namespace stream_control {

// A call whose first input is 'seed' or 'state' controls the stream instead of
// drawing.
bool is_control_call(int nrhs, const mxArray* prhs[]);

void run(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

// Whether a draw mixes the wall clock into the state first.
bool clock_mixing();

}  // namespace stream_control

#endif
