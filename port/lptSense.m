% lptSense  Read a byte from an I/O port.
%
%   value = lptSense(address)
%
%   Returns the byte read from the port ADDRESS as a double from 0 to 255.
%
%   The global variable IO_LIB names the port driver library. On Linux the
%   package brings one, lptDriverLibrary:
%       global IO_LIB
%       IO_LIB = lptDriverLibrary();
%       status = lptSense(889)
%   The environment variable PORTIO_DEVICE tells it the device (a parallel port,
%   a serial trigger box, or a file standing for the port space), and
%   PORTIO_TRACE a file that gets one line per write, with its time. To try
%   a script without hardware, lptSimulatedPorts() points both IO_LIB and
%   PORTIO_DEVICE at a simulated port space until lptSimulatedPorts('off').
%   If the library cannot be loaded or lacks an export, a warning gives the
%   path tried and the reason before the error. When the driver reports that
%   it cannot reach its device (none opened, a port another program holds,
%   a box unplugged), the warning lptSense:driverClosed gives the driver's
%   reason and the error "Parellel Port library is not loaded." follows.
%   lptSense:driverNotice passes on what an open driver has to say (a
%   PORTIO_TRACE file it could not open); the call goes on. clear all also
%   clears the global IO_LIB, so set it again afterwards.
%
%   ADDRESS is truncated toward zero and must be from 0 to 65535: an address
%   below 0 or from 65536 on is refused (lptSense:addressOutOfRange), as NaN
%   is, since its low 16 bits would reach another port (mixlpt 0.3 and
%   earlier kept the low 16 bits). Only its first element is read. A call whose address this changes gives one warning,
%   lptSense:addressConverted, or lptSense:notScalar for more than one
%   element; turned into an error, it ends the call before anything is read.
%   A NaN or infinite ADDRESS is refused with an error: nothing is read.
%
%   Errors, each with an identifier for try/catch and err.identifier (the
%   messages are unchanged):
%     lptSense:ioLibMissing       no global IO_LIB
%     lptSense:ioLibNotText       IO_LIB is not text
%     lptSense:ioLibNotOneRow     IO_LIB is text of more than one row
%     lptSense:libraryNotLoaded   the library named by IO_LIB cannot be loaded
%     lptSense:entryPointMissing  the library lacks Out32, Inp32 or IsInpOutDriverOpen
%     lptSense:driverClosed       the driver cannot reach its device (its warning,
%                                 with the driver's reason, has the same identifier)
%     lptSense:inputCount         the wrong number of inputs
%     lptSense:outputCount        outputs asked for that the call does not give
%     lptSense:inputNotNumeric    an input that is empty or not real and numeric
%     lptSense:inputNotFinite     a NaN or infinite address, duration or delay
%     lptSense:addressOutOfRange  an address below 0 or from 65536 on
%
%   More: the lab's guide, triggers.md, and driver-library.md, in the
%   package's doc folder (docs/ in the sources).
%
%   See also lptHold, lptStrobe, lptDriverLibrary, lptSimulatedPorts.

%!testif ; isunix () && ! ismac ()  # reads the byte at the address as a double
%! port_space = lptSimulatedPorts ();
%! unwind_protect
%!   fid = fopen (port_space, "r+");
%!   fseek (fid, 889, "bof"); fwrite (fid, 200, "uint8"); fclose (fid);
%!   value = lptSense (889);
%!   assert (isa (value, "double") && isequal (value, 200));
%!   assert (lptSense (888), 0);
%!   lptHold (888, 17);
%!   assert (lptSense (888), 17);
%! unwind_protect_cleanup
%!   lptSimulatedPorts ("off");
%! end_unwind_protect

%!testif ; isunix () && ! ismac ()  # a converted address: read as documented, with one warning
%! port_space = lptSimulatedPorts ();
%! unwind_protect
%!   lptHold (889, 200);
%!   addresses = {889.7, "lptSense:addressConverted"; [889 888], "lptSense:notScalar"};
%!   for i = 1:rows (addresses)
%!     lastwarn ("");
%!     assert (lptSense (addresses{i, 1}), 200);
%!     [~, id] = lastwarn ();
%!     assert (id, addresses{i, 2});
%!   end
%!   warning ("error", "lptSense:notScalar", "local");
%!   fail ("lptSense ([889 888])", "The port address has 2 elements");
%! unwind_protect_cleanup
%!   lptSimulatedPorts ("off");
%! end_unwind_protect

%!testif ; isunix () && ! ismac ()  # refused calls
%! lptSimulatedPorts ();
%! unwind_protect
%!   fail ("lptSense ()", "Out input argument required");
%!   fail ("lptSense (888, 1)", "Out input argument required");
%!   fail ("[a, b] = lptSense (888)", "Only one output argument");
%!   fail ("lptSense (NaN)", "The port address must be a finite number, not NaN or Inf\\.");
%!   fail ("lptSense (889 + 65536)", "The port address must be from 0 to 65535\\.");
%!   fail ("lptSense ('888')", "The port address must be a non-empty real numeric array\\.");
%!   global IO_LIB
%!   IO_LIB = "/nonexistent/libportio.so";
%!   fail ("lptSense (888)", "LoadLibrary Failed\\. Check IO_LIB\\.");
%!   clear -global IO_LIB
%!   fail ("lptSense (888)", "IO_LIB not found or is nor global variable\\.");
%! unwind_protect_cleanup
%!   lptSimulatedPorts ("off");
%! end_unwind_protect
