// The draw's request for a checked call, without a host: its counts, its
// inputs (the caller's arrays where they already lie as the draw reads them,
// copies and defaults otherwise) and its scratch, every buffer taken from the
// host's allocator, which owns them. The host creates the outputs and sets
// request.samples (and request.components) itself.
#ifndef SAMPLER_DRAW_BUFFERS_H
#define SAMPLER_DRAW_BUFFERS_H

#include <cstdint>

#include "sampler/draw.h"
#include "sampler/input_layout.h"

namespace mixdraw_entry {

// A host's allocator: `count` doubles, or std::bad_alloc when memory runs
// out. It keeps every buffer it hands out and frees them when the call ends,
// however it ends, so that prepare() may stop at any of them.
struct Allocator {
  void* context;
  double* (*allocate)(void* context, std::int64_t count);
};

sampler::draw_request prepare(const Layout& in, const Allocator& allocator);

}  // namespace mixdraw_entry

#endif
