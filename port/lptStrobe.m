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
%   thread ends the pulse.
%
%   DURATION and DELAY are whole milliseconds: fractions are dropped (2.5
%   gives 2, 0.9 gives 0), and negative values count as 0. A pulse is never
%   shorter than its whole milliseconds. NaN or infinite durations and delays
%   are refused.
%
%   ADDRESS is truncated toward zero and kept to 16 bits, VALUE to 8 bits
%   (300 gives 44, -1 gives 255). A NaN or infinite ADDRESS is refused:
%   nothing is written.
%
%   Only the latest value is reset: when another pulse (on any port) has
%   written since, the earlier pulse's reset is skipped. A reset can come
%   about a millisecond late on a loaded machine, and a trigger sent in that
%   time suppresses it, so keep DURATION well below the interval between
%   triggers.
%
%   The global variable IO_LIB names the port driver library:
%       global IO_LIB
%       IO_LIB = '/path/to/libportio.so';
%       lptStrobe(888, 255)        % 10 ms trigger of 255 on port 888
%   If the library cannot be loaded or lacks an export, a warning gives the
%   path tried and the reason before the error.
%
%   Unloading the module (clear lptStrobe, clear functions, clear all) or
%   leaving Octave waits for pending pulses whose reset is due within 5 s.
%   Longer pulses are ended at once, with their reset if it is due, and a
%   warning names each one. In Octave, clear mex unloads nothing; clear all
%   also clears the global IO_LIB, so set it again afterwards.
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
