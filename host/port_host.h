// What the port core (port/: the binding to the driver library and the pulse
// writer) needs from the program that hosts it, and nothing more. Each host
// implements these four functions once: the MEX entries in
// host/port_host_mex.cpp, against Octave's or MATLAB's extension interface;
// a Python extension in its own file. The core includes no host header.
//
// Identifiers are "module:reason" (lptStrobe:driverClosed); messages are
// plain text, passed on unchanged (a trailing line feed included), never
// used as a format.
#ifndef HOST_PORT_HOST_H
#define HOST_PORT_HOST_H

#include <string>

namespace port_host {

// The host's setting that names the port driver library: in Octave and
// MATLAB the global variable IO_LIB, which must be one row of text (a text
// of several rows would be read column by column into a garbled path).
struct io_lib_setting {
  enum { path_given, missing, not_text, not_one_row } status;
  std::string path;  // the text as given (it may be empty); only for path_given
};
io_lib_setting read_io_lib();

// A warning during a call of the module, which the user can turn off by its
// identifier; the call then goes on. A user may have made the warning an
// error: the host then ends the call here, so callers warn only while they
// hold nothing that a host's unwinding would leave behind.
void warn(const char* identifier, const char* message);

// The same when no call of the module is running (the host unloading it, or
// leaving): the host names the module (the identifier's part before the
// colon) itself. Never ends anything: a warning the user made an error goes
// to the standard error stream instead.
void warn_outside_call(const char* identifier, const char* message) noexcept;

// Ends the call with an error; never returns. `reason`, when given, says
// why in this case (the path tried and the system's reason, the missing
// export, the driver's own reason): Octave and MATLAB give it first as a
// warning with the same identifier, since their fixed message has no room
// for it; Python puts it in the exception after the message. Callers first
// give back what they hold: a host may end the call without running
// destructors.
[[noreturn]] void raise_error(const char* identifier, const char* message, const char* reason = nullptr);

}  // namespace port_host

#endif
