// The draw's request for a checked call, without a host: its counts, its
// inputs (the caller's arrays where they already lie as the draw reads them,
// copies and defaults otherwise) and its scratch, every buffer taken from the
// host's allocator. The host creates the outputs and sets request.samples
// (and request.components) itself.
#ifndef SAMPLER_DRAW_BUFFERS_H
#define SAMPLER_DRAW_BUFFERS_H

#include <cstdint>

#include "sampler/draw.h"
#include "sampler/input_layout.h"

namespace mixdraw_entry {

// A host's allocator: `count` doubles, or no return (the host ends the call).
struct Allocator {
  void* context;
  double* (*allocate)(void* context, std::int64_t count);
};

// What a call allocates: the draw's request, and the copies and defaults of
// inputs among its arrays.
struct Buffers {
  sampler::draw_request request;
  double* made[3];
};

Buffers prepare(const Layout& in, const Allocator& allocator);

// Every buffer prepare() took, for a host whose allocations need freeing.
template <typename Free>
void release(const Buffers& b, Free free) {
  const sampler::draw_request& draw = b.request;
  for (double* buffer : {draw.running_sums, draw.y, draw.z, draw.factor, b.made[0], b.made[1], b.made[2]})
    if (buffer) free(buffer);
}

}  // namespace mixdraw_entry

#endif
