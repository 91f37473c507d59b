% lptClock  The clock of lptStrobe's timing record, in seconds.
%
%   t = lptClock()
%
%   Returns the time on the monotonic clock that lptStrobe's timing record
%   and the driver's PORTIO_TRACE lines use: CLOCK_MONOTONIC on Linux (what
%   Python's time.monotonic() and mixlpt.clock() read), QueryPerformanceCounter
%   on Windows; seconds since an arbitrary start (on Linux, the boot), the
%   same for every process of the machine. Read it when a stimulus appears,
%   and the record's times (lptTimingReport: pulses.valueS, pulses.resetS)
%   tell how far each trigger came after it:
%       onset = lptClock();            % the stimulus is on the screen now
%       lptStrobe(888, 3, 5);
%       ...
%       report = lptTimingReport();
%       delay_ms = 1000 * (report.pulses.valueS(end) - onset)
%
%   Errors: lptClock:inputCount for an input, lptClock:outputCount for more
%   than one output.
%
%   More: the lab's guide, triggers.md ("Lining triggers up with stimuli"),
%   in the package's doc folder (docs/ in the sources).
%
%   See also lptStrobe, lptTimingReport.

%!test  # runs on: each reading is no earlier than the one before
%! a = lptClock ();
%! b = lptClock ();
%! assert (isa (a, "double") && isscalar (a) && b >= a);

%!error <No input argument allowed> lptClock (1)
%!error <Only one output argument> [a, b] = lptClock ()
