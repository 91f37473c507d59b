// mixdraw's random stream: the control calls, in the host's manner (the
// control words in any case), and the draw from whichever generator is chosen.
//   mixdraw('seed', s)            seeds both generators from s (the xorshift
//                                 state seed_state(s), the Philox key (s, 0) at
//                                 position 0); the clock is no longer mixed in
//   mixdraw('seed', 'shuffle')    the clock is mixed in again on every call
//   saved = mixdraw('state')      struct: state, clock (logical) and generator
//   saved = mixdraw('laststate')  the state the latest draw started from, clock
//                                 off: restoring it replays that draw
//   mixdraw('seed', saved)        restores a saved state and its generator
//   mixdraw('generator', g)       'xorshift' (the default) or 'philox'
//   mixdraw('threads', n)         threads for large Philox draws
// Without any of these, every call mixes the clock in.
#ifndef SAMPLER_STREAM_CONTROL_H
#define SAMPLER_STREAM_CONTROL_H

#include "mex.h"
#include "sampler/draw.h"
#include "sampler/seeds.h"

namespace stream_control {

// A call whose first input is text controls the stream instead of drawing.
bool is_control_call(int nrhs, const mxArray* prhs[]);

void run(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

// Mixes the clock in if it is on, draws from the chosen generator (Philox on
// several threads when the draw is large), records where the draw started,
// and warns when the xorshift stream repeats or runs into another seed's.
void draw(const sampler::draw_request& request);

using sampler::seed_state;

}  // namespace stream_control

#endif
