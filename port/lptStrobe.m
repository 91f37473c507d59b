% lptStrobe  Send a pulse (event trigger) on an I/O port.
%
%   lptStrobe(address, value)
%   lptStrobe(address, value, duration)
%   lptStrobe(address, value, duration, delay)
%
%   Writes the byte VALUE to the port ADDRESS and, DURATION milliseconds later
%   (default 10), writes 0 again, unless lptStrobe has written another value
%   to any port in the meantime. With DELAY (milliseconds, default 0) the value
%   is written DELAY ms after the call. The call returns at once: a background
%   thread ends the pulse. A pulse is never shorter than DURATION.
%
%   ADDRESS is truncated toward zero and kept to 16 bits, VALUE to 8 bits
%   (300 gives 44, -1 gives 255). Negative durations and delays count as 0.
%
%   The global variable IO_LIB names the port driver library:
%       global IO_LIB
%       IO_LIB = '/path/to/libportio.so';
%       lptStrobe(888, 255)        % 10 ms trigger of 255 on port 888
%
%   Clearing the module (clear lptStrobe, clear mex, exit) waits for pending
%   pulses to end.
%
%   See also lptHold, lptSense.

%!testif ; isunix () && ! ismac ()  # the value at once, back to 0 no earlier than the duration
%! session = lptSimulatedPorts ();
%! started = tic;
%! lptStrobe (888, 255, 30);
%! assert (lptSense (888), 255);
%! while (lptSense (888) != 0)
%!   assert (toc (started) < 10, "the pulse was never reset");
%!   pause (0.005);
%! end
%! assert (toc (started) >= 0.03);

%!testif ; isunix () && ! ismac ()  # refused calls leave the port alone
%! [session, port_space] = lptSimulatedPorts ();
%! fail ("lptStrobe (888)", "Two or three or four input arguments required");
%! fail ("x = lptStrobe (888, 1)", "No output argument allowed");
%! global IO_LIB
%! IO_LIB = "/nonexistent/libportio.so";
%! fail ("lptStrobe (888, 1)", "LoadLibrary Failed\\. Check IO_LIB\\.");
%! clear -global IO_LIB
%! fail ("lptStrobe (888, 1)", "IO_LIB not found or is nor global variable\\.");
%! fid = fopen (port_space, "r");
%! fseek (fid, 888, "bof"); assert (fread (fid, 1, "uint8"), 0); fclose (fid);
