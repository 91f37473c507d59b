% lptCheck  Check a PC's triggers before an experiment.
%
%   lptCheck(address)
%   lptCheck(address, 'loopback')
%   lptCheck(address, 'loopback', pinout)
%   rows = lptCheck(...)
%
%   Without an output, prints a table; with one, returns it as a struct
%   array, one element per row, with the fields item, result ('PASS',
%   'WARN' or 'FAIL'), detail (what was found) and fix (what to do; empty
%   for PASS). The preflight rows, in this order:
%     library   the port driver library that IO_LIB names, and its exports
%     device    which device serves ADDRESS (a parallel port, a serial box,
%               /dev/port, a simulated port space), or the driver's reason
%               why none does
%     access    whether this user may open that device, and the command that
%               grants it (the group, or logging in again)
%     realtime  whether a pulse worker gets real-time priority here: one is
%               started and its scheduling read back
%     timer     the overshoot of 300 sleeps of 1 ms at the workers' priority
%               (p50, p99, max) against the late threshold of 1 ms
%     printer   the printer driver lp: not loaded, loaded and idle, printing
%     serial    a serial box's line: open, its output queue empty, its speed
%               as PORTIO_BAUD says, raw mode
%     governor  the CPU frequency governor
%   The preflight takes about a second and writes nothing to any port.
%
%   With 'loopback', it also tests the wiring through a loopback plug,
%   which ties data pins to status pins in place of the recorder's cable:
%   it writes patterns to ADDRESS (each wired data line alone high, alone
%   low, all, none), reads the status register at ADDRESS + 1 after each,
%   and gives one row per wire, named by its connector pins ('pins 2-15'):
%   OK, stuck high, stuck low, shorted to another wire, swapped with
%   another, or wired to another data pin. The data register is then put
%   back as it was. The usual plug wires pin 2 to 15, 3 to 13, 4 to 12, 5 to
%   10 and 6 to 11; PINOUT gives a lab's own as an N-by-2 matrix of
%   connector pins, [data pin, status pin] per row (data pins 2 to 9, status
%   pins 10, 11, 12, 13, 15), for example [2 15; 3 13; 4 12]. On a serial
%   box, 'loopback' sends 16 bytes (ending with 0) and measures each one's
%   echo: a box that echoes gets its round trip, one that does not a WARN
%   saying that its wiring cannot be checked from here. Only 'loopback'
%   writes: unplug the recorder first.
%
%   Errors, each with an identifier for try/catch and err.identifier:
%     lptCheck:inputCount        no address, or more than three inputs
%     lptCheck:outputCount       more than one output
%     lptCheck:inputNotNumeric   an address that is empty or not real and numeric
%     lptCheck:inputNotFinite    a NaN or infinite address
%     lptCheck:addressOutOfRange an address below 0 or from 65536 on
%     lptCheck:notLoopback       a second input other than 'loopback'
%     lptCheck:pinout            a pinout that is no real N-by-2 matrix
%   Warnings: lptCheck:addressConverted and lptCheck:notScalar, as for
%   lptHold. What fails in the check itself is a FAIL row, never an error.
%
%   More: "Checking a setup before an experiment" in the lab's guide,
%   triggers.md, in the package's doc folder (docs/ in the sources).
%
%   See also lptStrobe, lptTimingReport, lptDriverLibrary, lptSimulatedPorts.

%!testif ; isunix () && ! ismac ()  # the usual plug on the simulated port space
%! lptSimulatedPorts ("off");
%! setenv ("PORTIO_LOOPBACK", "888 2-15 3-13 4-12 5-10 6-11");
%! lptSimulatedPorts ();  # a fresh port space, opened with the plug
%! unwind_protect
%!   rows = lptCheck (888, 'loopback');
%!   pins = rows (strncmp ({rows.item}, "pins ", 5));
%!   assert ({pins.item}, {"pins 2-15", "pins 3-13", "pins 4-12", "pins 5-10", "pins 6-11"});
%!   assert (all (strcmp ({pins.result}, "PASS")));
%! unwind_protect_cleanup
%!   unsetenv ("PORTIO_LOOPBACK");
%!   lptSimulatedPorts ("off");
%! end_unwind_protect
