% lptHold  Write a byte to an I/O port and leave it there.
%
%   lptHold(address, value)
%
%   Writes the byte VALUE to the port ADDRESS; nothing resets it. ADDRESS is
%   truncated toward zero and kept to 16 bits, VALUE to 8 bits (300 gives 44,
%   -1 gives 255). A NaN or infinite ADDRESS is refused: nothing is written.
%   lptHold does not change which value lptStrobe last wrote, so a pending
%   pulse still ends with 0.
%
%   The global variable IO_LIB names the port driver library:
%       global IO_LIB
%       IO_LIB = '/path/to/libportio.so';
%       lptHold(888, 3)
%   If the library cannot be loaded or lacks an export, a warning gives the
%   path tried and the reason before the error. clear all also clears the
%   global IO_LIB, so set it again afterwards.
%
%   See also lptSense, lptStrobe.

%!testif ; isunix () && ! ismac ()  # the byte written is the byte read, kept to 8 bits
%! session = lptSimulatedPorts ();
%! lptHold (888, 300);
%! assert (lptSense (888), 44);
%! lptHold (888.9, -1);
%! assert (lptSense (888), 255);

%!testif ; isunix () && ! ismac ()  # refused calls leave the port alone
%! [session, port_space] = lptSimulatedPorts ();
%! fail ("lptHold (888)", "Two input arguments required");
%! fail ("x = lptHold (888, 1)", "No output argument allowed");
%! fail ("lptHold ('888', 1)", "The port address must be a non-empty real numeric array\\.");
%! global IO_LIB
%! IO_LIB = 42;
%! fail ("lptHold (888, 1)", "IO_LIB must be text");
%! IO_LIB = "/nonexistent/libportio.so";
%! fail ("lptHold (888, 1)", "LoadLibrary Failed\\.");
%! clear -global IO_LIB
%! IO_LIB = lptDriverLibrary ();  # only in this workspace
%! fail ("lptHold (888, 1)", "IO_LIB not found or is nor global variable\\.");
%! fid = fopen (port_space, "r");
%! fseek (fid, 888, "bof"); assert (fread (fid, 1, "uint8"), 0); fclose (fid);
