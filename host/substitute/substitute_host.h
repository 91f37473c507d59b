// Test-side control of the substitute host: build input arrays, define
// globals, call the module's mexFunction and inspect what the call did.
#ifndef SUBSTITUTE_HOST_H
#define SUBSTITUTE_HOST_H

#include "mex.h"

#include <string>
#include <utility>
#include <vector>

namespace substitute_host {

// What mexErrMsgTxt throws: the call ends here, nothing after it runs.
struct HostError {
  std::string identifier;  // empty for mexErrMsgTxt
  std::string message;
};

// A warning the module gave through mexWarnMsgIdAndTxt.
struct HostWarning {
  std::string identifier;
  std::string message;
};

struct CallResult {
  std::vector<mxArray*> outputs;  // the output slots the host provided
  bool failed = false;
  std::string message;            // the error's text, byte for byte
  std::string identifier;         // the error's identifier, empty when it has none
  std::vector<HostWarning> warnings;  // in the order given
  bool wrote_past_slots = false;  // a store beyond the provided slots
  long allocations = 0;           // blocks taken during the call: mxMalloc, mxCalloc, module_malloc
  long frees = 0;                 // mxFree and module_free during the call
  long unfreed = 0;               // blocks left at the end (the host reclaims its own; a module's would leak)
  long unreleased_variables = 0;  // mexGetVariable copies not destroyed
};

// Calls mexFunction as a host does. Provides max(nlhs, 1) output slots unless
// `slots` says otherwise.
CallResult call(int nlhs, const std::vector<const mxArray*>& inputs, int slots = -1);

// Input builders. Arrays live until reset(); trailing singleton dimensions
// beyond the second are dropped, as hosts do.
mxArray* double_array(const std::vector<mwSize>& dims, const std::vector<double>& values = {});
mxArray* scalar(double value);
mxArray* empty();
mxArray* text(const std::string& value);
// A char array of any shape, its characters in column-major order.
mxArray* text_array(const std::vector<mwSize>& dims, const std::string& characters);
mxArray* numeric_array(mxClassID class_id, const std::vector<mwSize>& dims,
                       const std::vector<double>& values = {});
mxArray* complex_array(const std::vector<mwSize>& dims);
mxArray* sparse_array(const std::vector<mwSize>& dims);
mxArray* logical_scalar(bool value);
// A 1 x 1 struct; the field values are held by reference.
mxArray* struct_scalar(const std::vector<std::pair<std::string, mxArray*>>& fields);
mxArray* field_of(const mxArray* array, const std::string& name);

std::vector<mwSize> dims_of(const mxArray* array);
std::vector<double> values_of(const mxArray* array);

void set_global(const std::string& name, mxArray* value);
void clear_globals();

// Runs what the module registered with mexAtExit, as a host does before it
// unloads the module, and returns the warnings it gave. Nothing registered:
// nothing to run.
std::vector<HostWarning> run_exit_handler();

// Makes the warning with this identifier an error that ends the call, as a
// host's warning('error', identifier) does; "" for none. Until reset().
void make_warning_an_error(const std::string& identifier);

// Largest block or array, in bytes, that the host hands out; a larger request
// ends the call with the host's own error (substitute:outOfMemory), as a real
// host's allocator does when memory runs out. No limit unless set (0 lifts it).
void set_allocation_limit(std::size_t bytes);

// Makes the n-th allocation of every following call run out of memory, as
// above (1: the call's first; 0: none), until reset(). Blocks (mxMalloc,
// mxCalloc, module_malloc) and the arrays the call creates count alike, in
// the order the call asks for them.
void fail_allocation(long n);

// Memory a module takes for itself rather than from the host (the mixdraw
// entry's own blocks, sampler/mixdraw_entry.h): std::malloc and std::free as
// the tests hand them to the module, counted with the host's blocks, and
// null (as std::malloc says memory ran out) where the host's allocator would
// run out above.
void* module_malloc(std::size_t bytes);
void module_free(void* block);

// Frees every array and global: call between tests.
void reset();

// The bit pattern that uninitialised output arrays are filled with, so tests
// can tell an element that was never written.
double unwritten_marker();

}  // namespace substitute_host

#endif
