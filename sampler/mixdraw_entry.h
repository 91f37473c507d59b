// Where the mixdraw MEX entry (sampler/mixdraw_entry.cpp) takes its own
// memory: the draw's copies and scratch, and the outputs' shape.
#ifndef SAMPLER_MIXDRAW_ENTRY_H
#define SAMPLER_MIXDRAW_ENTRY_H

#include <cstddef>

namespace mixdraw_entry {

// std::malloc and std::free rather than the host's mxMalloc: a host that
// cannot serve mxMalloc ends the call with its own error (Octave's has no
// identifier), while a null from take lets the entry give back what it holds
// and raise mixdraw:outOfMemory. The substitute-host tests put functions here
// that count the blocks and can refuse one.
struct Memory {
  void* (*take)(std::size_t bytes);  // null when memory runs out
  void (*give_back)(void* block);
};
extern Memory entry_memory;

}  // namespace mixdraw_entry

#endif
