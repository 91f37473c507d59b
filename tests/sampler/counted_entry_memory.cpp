// In every binary that runs the mixdraw entry on the substitute host, the
// entry takes its own memory through the host, which counts it with its own
// blocks (so that a test sees what a call took and left) and can refuse it
// (so that any allocation of a call can be made to fail).
#include "host/substitute/substitute_host.h"
#include "sampler/mixdraw_entry.h"

namespace {

const bool counted = [] {
  mixdraw_entry::entry_memory = {substitute_host::module_malloc, substitute_host::module_free};
  return true;
}();

}  // namespace
