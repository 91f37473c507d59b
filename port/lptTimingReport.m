% LPTTIMINGREPORT  How punctual lptStrobe's pulses were.
%     lptTimingReport()                prints a short table
%     report = lptTimingReport()       returns a struct
%     lptTimingReport('histogram')     also draws the lateness of every write
%     lptTimingReport('reset')         clears the record
%     lptTimingReport('threshold', ms) sets the late threshold
%
%   Every pulse is recorded on the monotonic clock that lptClock reads (the
%   clock of the driver's PORTIO_TRACE lines): when its value and its reset
%   were due and when they were written, and whether the reset was written, suppressed by a later
%   write (the last-written rule), or lost because the driver failed. The
%   record keeps the last 100,000 pulses since it was last reset; its counts
%   cover the session too (until lptStrobe is cleared).
%
%   With no output, prints a short table; with one, returns a struct:
%     counts, session
%   pulses, delayedValues, valuesLost, resetsWritten, resetsSuppressed,
%   resetsLost and realtimePulses (pulses whose worker ran at real-time
%   priority), since the last reset and for the session
%     valueLatenessMs, resetLatenessMs
%   how late each delayed value and each written reset came, in ms (a reset
%   is due its duration after its value was written)
%     value, reset
%   p50, p99 and max of those, in ms (NaN when there is none)
%     thresholdMs
%   the lateness above which a write is late (default 1 ms)
%     late
%   the writes later than that: a struct array with fields pulse, port,
%   value, write ('value' or 'reset') and lateMs
%     realtime
%   true when every pulse's worker ran at real-time priority
%     sinceS
%   when the record began or was last reset, in seconds on lptClock
%     pulses
%   each pulse kept, as columns: pulse (its number), port, value, and valueS
%   and resetS, when its value and its reset were written, in seconds on
%   lptClock (NaN for a write not made: pending, lost, suppressed or ended
%   early). Compare them with lptClock() read when a stimulus appeared.
%
%   'histogram' draws in the current figure, in two panels, the lateness of
%   the delayed values and of the resets: each bar a needle on a log count
%   axis (a single late write stays visible), the late threshold as a dashed
%   red line, and the late count and real-time status in the title. A panel
%   with nothing recorded says so and draws no bars. Print the figure to
%   keep it with the data; under octave-cli this needs gnuplot. 'reset' clears the record (the
%   session counts stay). 'threshold' sets the late threshold, which also
%   decides the lptStrobe:lateWrite warnings.
%
%   Before an experiment, send a test run of the triggers as the experiment
%   will, then check the report: no suppressed or lost resets, realtime true,
%   and reset lateness well below the pulse duration.
%
%   Errors: lptStrobe:timingUsage for a malformed call, and those of
%   lptStrobe.
%
%   More: the lab's guide, triggers.md, in the package's doc folder (docs/
%   in the sources): checking a setup before an experiment, and what to do
%   when triggers come late.
%
%   See also lptStrobe, lptClock, lptSimulatedPorts.
function report = lptTimingReport(varargin)
  if nargin > 0 && ! strcmp(varargin{1}, 'histogram')
    lptStrobe('timing', varargin{:});
    return;
  end
  record = lptStrobe('timing');
  three = @(x) struct('p50', rank_of(x, 0.5), 'p99', rank_of(x, 0.99), 'max', max([x; NaN]));
  late = record.late;
  writes = {'value', 'reset'};
  r = record;
  r.value = three(record.valueLatenessMs);
  r.reset = three(record.resetLatenessMs);
  r.late = struct('pulse', num2cell(late(:, 1)), 'port', num2cell(late(:, 2)), 'value', num2cell(late(:, 3)), ...
                  'write', writes(late(:, 4) + 1)', 'lateMs', num2cell(late(:, 5)));
  r.realtime = record.counts.pulses > 0 && record.counts.realtimePulses == record.counts.pulses;
  if nargin > 0
    draw_histogram(r);
  end
  if nargout > 0
    report = r;
    return;
  end
  c = r.counts;
  printf('lptStrobe timing: %d pulses (%d in the session), %d delayed values\n', c.pulses, r.session.pulses, ...
         c.delayedValues);
  printf('  resets written %d, suppressed %d, lost %d; values lost %d\n', c.resetsWritten, c.resetsSuppressed, ...
         c.resetsLost, c.valuesLost);
  printf('  lateness in ms        p50      p99      max\n');
  printf('  delayed values   %8.3f %8.3f %8.3f\n', r.value.p50, r.value.p99, r.value.max);
  printf('  resets           %8.3f %8.3f %8.3f\n', r.reset.p50, r.reset.p99, r.reset.max);
  printf('  later than %g ms: %d writes\n', r.thresholdMs, numel(r.late));
  yes_no = {'no', 'yes'};
  printf('  workers at real-time priority: %s (%d of %d pulses)\n', yes_no{r.realtime + 1}, c.realtimePulses, c.pulses);
end

function value = rank_of(x, p)
  if isempty(x)
    value = NaN;
  else
    s = sort(x);
    value = s(max(1, ceil(p * numel(s))));
  end
end

function draw_histogram(r)
  clf;
  panels = {'delayed values', r.valueLatenessMs, r.value; 'resets', r.resetLatenessMs, r.reset};
  top = subplot(2, 1, 1);
  for k = 1:2
    subplot(2, 1, k);
    [name, lateness, three] = panels{k, :};
    if isempty(lateness)
      text(0.5, 0.5, ['no ' name ' recorded'], 'horizontalalignment', 'center', 'tag', 'empty');
      axis([0 1 0 1]);
      title(name);
    else
      [counts, centers] = hist(lateness, max(10, min(100, ceil(sqrt(numel(lateness))))));
      drawn = counts > 0;
      % Needles from 0.5 on a log axis: a bar of one write is as tall as a
      % factor of two, however many writes the others hold.
      semilogy([centers(drawn); centers(drawn)], [0.5 * ones(1, nnz(drawn)); counts(drawn)], 'b-', ...
               'linewidth', 4, 'tag', 'lateness');
      ylim([0.5, 2 * max(counts)]);
      title(sprintf('%s: %d written, p99 %.3f ms, max %.3f ms', name, numel(lateness), three.p99, three.max));
    end
    limits = ylim();
    line([r.thresholdMs r.thresholdMs], limits, 'color', 'r', 'linestyle', '--', 'tag', 'threshold');
    xlabel('lateness (ms)');
    ylabel('writes');
  end
  % Through the handle: subplot would replace a panel whose labels moved it.
  yes_no = {'no', 'yes'};
  title(top, {sprintf('lptStrobe: %d of %d writes later than %g ms; real-time workers: %s', numel(r.late), ...
                      numel(r.valueLatenessMs) + numel(r.resetLatenessMs), r.thresholdMs, yes_no{r.realtime + 1}), ...
              get(get(top, 'title'), 'string')});
end
