% lptSense  Read a byte from an I/O port.
%
%   value = lptSense(address)
%
%   Returns the byte read from the port ADDRESS as a double from 0 to 255.
%   ADDRESS is truncated toward zero and kept to 16 bits. A NaN or infinite
%   ADDRESS is refused: nothing is read.
%
%   The global variable IO_LIB names the port driver library:
%       global IO_LIB
%       IO_LIB = '/path/to/libportio.so';
%       status = lptSense(889)
%   If the library cannot be loaded or lacks an export, a warning gives the
%   path tried and the reason before the error. clear all also clears the
%   global IO_LIB, so set it again afterwards.
%
%   See also lptHold, lptStrobe.

%!testif ; isunix () && ! ismac ()  # reads the byte at the address as a double
%! [session, port_space] = lptSimulatedPorts ();
%! fid = fopen (port_space, "r+");
%! fseek (fid, 889, "bof"); fwrite (fid, 200, "uint8"); fclose (fid);
%! value = lptSense (889);
%! assert (isa (value, "double") && isequal (value, 200));
%! assert (lptSense (889 + 65536), 200);

%!testif ; isunix () && ! ismac ()  # refused calls
%! session = lptSimulatedPorts ();
%! fail ("lptSense ()", "Out input argument required");
%! fail ("[a, b] = lptSense (888)", "Only one output argument");
%! global IO_LIB
%! IO_LIB = "/nonexistent/libportio.so";
%! fail ("lptSense (888)", "LoadLibrary Failed\\. Check IO_LIB\\.");
%! clear -global IO_LIB
%! fail ("lptSense (888)", "IO_LIB not found or is nor global variable\\.");
