// mixdraw's stream control calls in the MEX host: the control words (in any
// case) read from the host's arrays and passed to the stream core
// (sampler/stream.h), whose refusals are raised here. Memory that runs out
// (for an output too) is std::bad_alloc, which the entry raises.
//   mixdraw('seed', s)            seeds both generators from s (an integer, or
//                                 a 64-bit key's two words [low high])
//   mixdraw('seed', s, 'substream', j)   the same, at Philox substream j
//   mixdraw('seed', 'shuffle')    the clock is mixed in again on every call
//   saved = mixdraw('state')      the whole stream as a struct
//   saved = mixdraw('laststate')  the state the latest draw started from,
//                                 clock off: restoring it replays that draw
//   mixdraw('seed', saved)        restores a saved state and its generator
//   mixdraw('generator', g)       'xorshift' (the default) or 'philox'
//   mixdraw('threads', n)         threads for large Philox draws
// Without any of these, every call mixes the clock in.
#ifndef SAMPLER_STREAM_CONTROL_H
#define SAMPLER_STREAM_CONTROL_H

#include "mex.h"
#include "sampler/stream.h"

namespace stream_control {

// A call whose first input is text controls the stream instead of drawing.
bool is_control_call(int nrhs, const mxArray* prhs[]);

void run(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

// The module's one stream, which every call of the session draws from.
mixdraw_stream::stream& module_stream();

}  // namespace stream_control

#endif
