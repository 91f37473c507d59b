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
%   The global variable IO_LIB names the port driver library. On Linux the
%   package brings one, lptDriverLibrary:
%       global IO_LIB
%       IO_LIB = lptDriverLibrary();
%       lptStrobe(888, 255)        % 10 ms trigger of 255 on port 888
%   The environment variable PORTIO_DEVICE tells it the device (a parallel port,
%   a serial trigger box, or a file standing for the port space), and
%   PORTIO_TRACE a file that gets one line per write, with its time. To try
%   a script without hardware, lptSimulatedPorts() points both IO_LIB and
%   PORTIO_DEVICE at a simulated port space until lptSimulatedPorts('off').
%   If the library cannot be loaded or lacks an export, a warning gives the
%   path tried and the reason before the error. When the driver reports that
%   it cannot reach its device (none opened, a port another program holds,
%   a box unplugged), the warning lptStrobe:driverClosed gives the driver's
%   reason and the error "Parellel Port library is not loaded." follows; the
%   driver is asked again after the write, so a byte that did not arrive
%   ends the call the same way. lptStrobe:driverNotice passes on what an
%   open driver has to say (a PORTIO_TRACE file it could not open); the call
%   goes on.
%
%   ADDRESS is truncated toward zero and must be from 0 to 65535: an address
%   below 0 or from 65536 on is refused (lptStrobe:addressOutOfRange), as NaN
%   is, since its low 16 bits would reach another port, port 0 among them
%   (mixlpt 0.3 and earlier kept the low 16 bits). VALUE is kept to 8 bits
%   (300 gives 44, -1 gives 255, NaN and Inf give 0). DURATION and DELAY are
%   whole milliseconds: fractions are dropped (2.5 gives 2, 0.9 gives 0),
%   negative values count as 0, and a pulse is never shorter than its whole
%   milliseconds. Only the first element of each input is read. A call whose
%   inputs this changes gives one warning, whose identifier names the first
%   input concerned: lptStrobe:addressConverted, lptStrobe:valueConverted,
%   lptStrobe:durationConverted, lptStrobe:delayConverted, or
%   lptStrobe:notScalar for an input with more than one element. Turned into
%   an error (warning('error', 'lptStrobe:valueConverted')), the warning ends
%   the call before anything is written. A NaN or infinite ADDRESS, DURATION
%   or DELAY is refused with an error: nothing is written.
%
%   Only the latest value is reset: when another pulse (on any port) has
%   written since, the earlier pulse's reset is skipped. A reset can come
%   late on a loaded machine, and a trigger sent in that time suppresses it,
%   so keep DURATION well below the interval between triggers. With two
%   devices on two ports, pulses that overlap in time leave one port set:
%       lptStrobe(888, 5); lptStrobe(632, 6)  % 632 back to 0, 888 stays at 5
%   and two delayed pulses of one value, lptStrobe(888, 7, 10, 50) and
%   lptStrobe(632, 7, 10, 50), leave set whichever port is reset second.
%   Put such a port back with lptHold once its pulse is over, which disturbs
%   no pending pulse:
%       lptHold(888, 0)
%   or keep the pulses apart in time: a DELAY longer than the other pulse's
%   delay and duration.
%
%   A pending pulse keeps the driver library loaded and writes its value and
%   reset through the library it started with, even if IO_LIB changes
%   meanwhile. Once the pulse is over, the next lptStrobe call lets that
%   library go, and so does unloading the module.
%
%   Pulse workers run at real-time priority where the system allows it, for
%   delayed values and resets alike: on Linux SCHED_FIFO, as root or within
%   an rtprio limit (the lab's guide, triggers.md, shows how a lab grants
%   one); on Windows the time-critical thread priority. Elsewhere they run
%   as ordinary threads, and the first pulse of the session says so
%   (lptStrobe:notRealtime). setenv('LPTSTROBE_PRIORITY', '0') keeps workers
%   started afterwards at normal priority. setenv('LPTSTROBE_RECORD', '0')
%   before a session's first pulse keeps lptTimingReport's record empty
%   until lptStrobe is cleared (for benchmarks).
%
%   Unloading the module (clear lptStrobe, clear functions, clear all) or
%   leaving Octave waits for pending pulses whose reset is due within 5 s.
%   Longer pulses are ended at once, with their reset if it is due, and a
%   warning (lptStrobe:pulseEndedEarly) names each one. In Octave, clear mex
%   unloads nothing; clear all also clears the global IO_LIB, so set it
%   again afterwards.
%
%   Errors, each with an identifier for try/catch and err.identifier (the
%   messages are unchanged):
%     lptStrobe:ioLibMissing       no global IO_LIB
%     lptStrobe:ioLibNotText       IO_LIB is not text
%     lptStrobe:ioLibNotOneRow     IO_LIB is text of more than one row
%     lptStrobe:libraryNotLoaded   the library named by IO_LIB cannot be loaded
%     lptStrobe:entryPointMissing  the library lacks Out32, Inp32 or IsInpOutDriverOpen
%     lptStrobe:driverClosed       the driver cannot reach its device (its warning,
%                                  with the driver's reason, has the same identifier)
%     lptStrobe:inputCount         the wrong number of inputs
%     lptStrobe:outputCount        outputs asked for that the call does not give
%     lptStrobe:inputNotNumeric    an input that is empty or not real and numeric
%     lptStrobe:inputNotFinite     a NaN or infinite address, duration or delay
%     lptStrobe:addressOutOfRange  an address below 0 or from 65536 on
%     lptStrobe:noWorker           no memory or thread for the pulse
%     lptStrobe:timingUsage        a malformed lptStrobe('timing', ...) call
%
%   Timing: every pulse is recorded (see lptTimingReport), with the times
%   of its writes on the clock that lptClock reads, so that a script can
%   line its triggers up with the onsets of its stimuli. The next call
%   warns, at most once per kind, about what happened in the workers:
%   lptStrobe:lateWrite (a value or reset written more than the threshold,
%   default 1 ms, after it was due; lptTimingReport('threshold', ms) sets
%   it), lptStrobe:resetSuppressed (naming the port, value, time and the
%   later write), lptStrobe:writeLost (naming the device and the driver's
%   reason) and, once per session, lptStrobe:notRealtime. Silence any of
%   them with warning('off', id). lptStrobe('timing') gives the raw
%   record that lptTimingReport presents.
%
%   More: the lab's guide, triggers.md, in the package's doc folder (docs/
%   in the sources): setting up a lab PC, checking it before an experiment,
%   and what to do about each warning.
%
%   See also lptHold, lptSense, lptTimingReport, lptClock, lptDriverLibrary, lptSimulatedPorts.

%!function wait_for (condition, what)
%!  started = tic;
%!  while (! condition ())
%!    assert (toc (started) < 10, "%s never came", what);
%!    pause (0.005);
%!  end
%!endfunction

%!testif ; isunix () && ! ismac ()  # the value at once, back to 0 no earlier than the duration
%! lptSimulatedPorts ();
%! unwind_protect
%!   started = tic;
%!   lptStrobe (888, 255, 30);
%!   assert (lptSense (888), 255);
%!   wait_for (@() lptSense (888) == 0, "the reset");
%!   assert (toc (started) >= 0.03);
%! unwind_protect_cleanup
%!   lptSimulatedPorts ("off");
%! end_unwind_protect

%!testif ; isunix () && ! ismac ()  # a delayed value: nothing at once, the value after the delay, then the reset
%! lptSimulatedPorts ();
%! unwind_protect
%!   started = tic;
%!   lptStrobe (888, 9, 30, 500);
%!   assert (lptSense (888), 0);
%!   wait_for (@() lptSense (888) == 9, "the delayed value");
%!   assert (toc (started) >= 0.5);
%!   wait_for (@() lptSense (888) == 0, "the reset");
%!   assert (toc (started) >= 0.53);
%! unwind_protect_cleanup
%!   lptSimulatedPorts ("off");
%! end_unwind_protect

%!testif ; isunix () && ! ismac ()  # overlapping pulses on two ports leave one set; lptHold puts it back
%! lptSimulatedPorts ();
%! unwind_protect
%!   lptStrobe (888, 5, 300);
%!   lptStrobe (632, 6, 20);  # written last, so 888's reset is skipped
%!   wait_for (@() lptSense (632) == 0, "the reset of 632");
%!   pause (0.5);             # 888's reset was due by now
%!   assert (lptSense (888), 5);
%!   lptHold (888, 0);
%!   assert (lptSense (888), 0);
%!   # Two delayed pulses of one value: the first reset clears the shared
%!   # last value, so the other port keeps its 7.
%!   lptStrobe (888, 7, 300, 50);
%!   lptStrobe (632, 7, 300, 50);
%!   wait_for (@() lptSense (888) == 0 || lptSense (632) == 0, "the first reset");
%!   pause (0.5);
%!   assert (sort ([lptSense(888), lptSense(632)]), [0 7]);
%!   lptHold (888, 0); lptHold (632, 0);
%!   # Kept apart in time, both pulses end with their reset.
%!   lptStrobe (888, 7, 20);
%!   lptStrobe (632, 7, 20, 500);
%!   wait_for (@() lptSense (632) == 7, "the delayed value");
%!   wait_for (@() lptSense (632) == 0 && lptSense (888) == 0, "both resets");
%! unwind_protect_cleanup
%!   lptSimulatedPorts ("off");
%! end_unwind_protect

%!testif ; isunix () && ! ismac ()  # one warning for converted inputs; made an error, nothing is written
%! lptSimulatedPorts ();
%! unwind_protect
%!   lastwarn ("");
%!   lptStrobe (888, 300, 20.5);
%!   [message, id] = lastwarn ();
%!   assert (id, "lptStrobe:valueConverted");
%!   assert (regexp (message, "The value 300 becomes 44: .*\\. The duration 20\\.5 becomes 20: ", "once"));
%!   assert (lptSense (888), 44);
%!   wait_for (@() lptSense (888) == 0, "the reset");
%!   lptHold (889, 3);
%!   warning ("error", "lptStrobe:notScalar", "local");
%!   fail ("lptStrobe ([889 888], 5)", "The port address has 2 elements");
%!   assert (lptSense (889), 3);
%! unwind_protect_cleanup
%!   lptSimulatedPorts ("off");
%! end_unwind_protect

%!testif ; isunix () && ! ismac ()  # refused calls write nothing
%! port_space = lptSimulatedPorts ();
%! unwind_protect
%!   fail ("lptStrobe (888)", "Two or three or four input arguments required");
%!   fail ("x = lptStrobe (888, 1)", "No output argument allowed");
%!   fail ("lptStrobe (NaN, 1)", "The port address must be a finite number, not NaN or Inf\\.");
%!   fail ("lptStrobe (888, 1, Inf)", "The duration must be a finite number, not NaN or Inf\\.");
%!   fail ("lptStrobe (888, 1, 10, NaN)", "The delay must be a finite number, not NaN or Inf\\.");
%!   fail ("lptStrobe (888, '1')", "The value must be a non-empty real numeric array\\.");
%!   global IO_LIB
%!   IO_LIB = "/nonexistent/libportio.so";
%!   fail ("lptStrobe (888, 1)", "LoadLibrary Failed\\. Check IO_LIB\\.");
%!   clear -global IO_LIB
%!   fail ("lptStrobe (888, 1)", "IO_LIB not found or is nor global variable\\.");
%!   fid = fopen (port_space, "r"); bytes = fread (fid, Inf, "uint8"); fclose (fid);
%!   assert (bytes, zeros (65536, 1));
%! unwind_protect_cleanup
%!   lptSimulatedPorts ("off");
%! end_unwind_protect
