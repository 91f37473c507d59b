// What mixdraw's host-free cores (the stream, sampler/stream.h, and the
// input warnings, sampler/input_warnings.h) need of the host they run in: a
// warning the user can turn off by its identifier ("mixdraw:reason").
// The call goes on after it. Refusals are not raised here: the core returns
// them (identifier and text) and each host raises them its own way. The MEX
// module defines this in sampler/stream_control.cpp; the Python binding
// defines its own.
#ifndef HOST_STREAM_HOST_H
#define HOST_STREAM_HOST_H

namespace stream_host {

void warn(const char* identifier, const char* text);

}  // namespace stream_host

#endif
