% lptHold  Write a byte to an I/O port and leave it there.
%
%   lptHold(address, value)
%
%   Writes the byte VALUE to the port ADDRESS; nothing resets it. lptHold
%   does not change which value lptStrobe last wrote, so a pending pulse
%   still ends with 0, and lptHold(address, 0) puts back a port that an
%   overlapping pulse on another port left set (see lptStrobe).
%
%   The global variable IO_LIB names the port driver library. On Linux the
%   package brings one, lptDriverLibrary:
%       global IO_LIB
%       IO_LIB = lptDriverLibrary();
%       lptHold(888, 3)
%   The environment variable PORTIO_DEVICE tells it the device (a parallel port,
%   a serial trigger box, or a file standing for the port space), and
%   PORTIO_TRACE a file that gets one line per write, with its time. To try
%   a script without hardware, lptSimulatedPorts() points both IO_LIB and
%   PORTIO_DEVICE at a simulated port space until lptSimulatedPorts('off').
%   If the library cannot be loaded or lacks an export, a warning gives the
%   path tried and the reason before the error. When the driver reports that
%   it cannot reach its device (none opened, a port another program holds,
%   a box unplugged), the warning lptHold:driverClosed gives the driver's
%   reason and the error "Parellel Port library is not loaded." follows; the
%   driver is asked again after the write, so a byte that did not arrive
%   ends the call the same way. lptHold:driverNotice passes on what an open
%   driver has to say (a PORTIO_TRACE file it could not open); the call goes
%   on. clear all also clears the global IO_LIB, so set it again afterwards.
%
%   ADDRESS is truncated toward zero and must be from 0 to 65535: an address
%   below 0 or from 65536 on is refused (lptHold:addressOutOfRange), as NaN
%   is, since its low 16 bits would reach another port, port 0 among them
%   (mixlpt 0.3 and earlier kept the low 16 bits). VALUE is kept to 8 bits
%   (300 gives 44, -1 gives 255, NaN and Inf give 0); only the first element
%   of each is read. A call whose inputs this changes gives one warning,
%   whose identifier names the first input concerned: lptHold:addressConverted,
%   lptHold:valueConverted, or lptHold:notScalar for an input with more than
%   one element. Turned into an error (warning('error',
%   'lptHold:valueConverted')), the warning ends the call before anything is
%   written. A NaN or infinite ADDRESS is refused with an error: nothing is
%   written.
%
%   Errors, each with an identifier for try/catch and err.identifier (the
%   messages are unchanged):
%     lptHold:ioLibMissing       no global IO_LIB
%     lptHold:ioLibNotText       IO_LIB is not text
%     lptHold:ioLibNotOneRow     IO_LIB is text of more than one row
%     lptHold:libraryNotLoaded   the library named by IO_LIB cannot be loaded
%     lptHold:entryPointMissing  the library lacks Out32, Inp32 or IsInpOutDriverOpen
%     lptHold:driverClosed       the driver cannot reach its device (its warning,
%                                with the driver's reason, has the same identifier)
%     lptHold:inputCount         the wrong number of inputs
%     lptHold:outputCount        outputs asked for that the call does not give
%     lptHold:inputNotNumeric    an input that is empty or not real and numeric
%     lptHold:inputNotFinite     a NaN or infinite address, duration or delay
%     lptHold:addressOutOfRange  an address below 0 or from 65536 on
%
%   More: the lab's guide, triggers.md, and driver-library.md, in the
%   package's doc folder (docs/ in the sources).
%
%   See also lptSense, lptStrobe, lptDriverLibrary, lptSimulatedPorts.

%!testif ; isunix () && ! ismac ()  # the byte stays until something else writes the port
%! port_space = lptSimulatedPorts ();
%! unwind_protect
%!   lptHold (888, 171);
%!   pause (0.05);
%!   fid = fopen (port_space, "r"); bytes = fread (fid, Inf, "uint8"); fclose (fid);
%!   assert (find (bytes) - 1, 888);
%!   assert (bytes(889), 171);
%!   assert (lptSense (888), 171);
%!   lptHold (888, 0);
%!   assert (lptSense (888), 0);
%! unwind_protect_cleanup
%!   lptSimulatedPorts ("off");
%! end_unwind_protect

%!testif ; isunix () && ! ismac ()  # converted inputs: written as documented, with one warning
%! lptSimulatedPorts ();
%! unwind_protect
%!   converted = {300, 44, "lptHold:valueConverted"; -1, 255, "lptHold:valueConverted";
%!                NaN, 0, "lptHold:valueConverted"; [12 13], 12, "lptHold:notScalar"};
%!   for i = 1:rows (converted)
%!     lptHold (888, 99);
%!     lastwarn ("");
%!     lptHold (888, converted{i, 1});
%!     [~, id] = lastwarn ();
%!     assert (id, converted{i, 3});
%!     assert (lptSense (888), converted{i, 2});
%!   end
%!   lptHold (888.9, 1);
%!   [~, id] = lastwarn ();
%!   assert (id, "lptHold:addressConverted");
%!   assert (lptSense (888), 1);
%!   warning ("error", "lptHold:valueConverted", "local");
%!   fail ("lptHold (888, 256)", "The value 256 becomes 0");
%!   assert (lptSense (888), 1);
%! unwind_protect_cleanup
%!   lptSimulatedPorts ("off");
%! end_unwind_protect

%!testif ; isunix () && ! ismac ()  # a pending pulse still ends with its reset
%! lptSimulatedPorts ();
%! unwind_protect
%!   lptStrobe (888, 5, 100);
%!   lptHold (888, 3);
%!   assert (lptSense (888), 3);
%!   started = tic;
%!   while (lptSense (888) != 0)
%!     assert (toc (started) < 10, "the pulse was never reset");
%!     pause (0.005);
%!   end
%! unwind_protect_cleanup
%!   lptSimulatedPorts ("off");
%! end_unwind_protect

%!testif ; isunix () && ! ismac ()  # refused calls leave the port alone
%! port_space = lptSimulatedPorts ();
%! unwind_protect
%!   fail ("lptHold (888)", "Two input arguments required");
%!   fail ("lptHold (888, 1, 2)", "Two input arguments required");
%!   fail ("x = lptHold (888, 1)", "No output argument allowed");
%!   fail ("lptHold ('888', 1)", "The port address must be a non-empty real numeric array\\.");
%!   fail ("lptHold (888, [])", "The value must be a non-empty real numeric array\\.");
%!   fail ("lptHold (Inf, 1)", "The port address must be a finite number, not NaN or Inf\\.");
%!   fail ("lptHold (65536, 5)", "The port address must be from 0 to 65535\\.");
%!   fail ("lptHold (-1, 5)", "The port address must be from 0 to 65535\\.");
%!   global IO_LIB
%!   IO_LIB = 42;
%!   fail ("lptHold (888, 1)", "IO_LIB must be text");
%!   IO_LIB = "/nonexistent/libportio.so";
%!   fail ("lptHold (888, 1)", "LoadLibrary Failed\\.");
%!   clear -global IO_LIB
%!   IO_LIB = lptDriverLibrary ();  # only in this workspace
%!   fail ("lptHold (888, 1)", "IO_LIB not found or is nor global variable\\.");
%!   fid = fopen (port_space, "r"); bytes = fread (fid, Inf, "uint8"); fclose (fid);
%!   assert (bytes, zeros (65536, 1));
%! unwind_protect_cleanup
%!   lptSimulatedPorts ("off");
%! end_unwind_protect
