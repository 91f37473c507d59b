% Trials as an experiment sends them, checked against the driver's trace:
% TRIALS (default 300) triggers of 5 ms on port 888, a pause of 50 to 200 ms
% before each, 30 % of them delayed by 10 to 40 ms. Then compares
% lptTimingReport with what the trace shows: every reset's lateness (within
% 0.1 ms), the resets suppressed (a value followed by another value before
% its 0), the late warnings (one per call after a late pulse) and the
% not-real-time warning (at most once). Prints the figures and ends with
% "trials: ok" or the mismatches; run through bench/run_trigger_trials.sh.
% TRIAL_WAIT=poll waits between triggers by reading port 889 with lptSense
% in a loop, as a script that polls a response box does, instead of pause:
% the host thread then keeps taking the driver's lock while the workers
% reset. TRIAL_WAIT=spin loops as long without any port call, the control
% for poll: the lateness a busy host thread causes by itself.
root = fileparts(fileparts(mfilename('fullpath')));
build = getenv('BUILD_DIR');
if isempty(build), build = fullfile(root, 'build'); end
addpath(fullfile(build, 'mex'));
trials = str2double(getenv('TRIALS'));
if isnan(trials), trials = 300; end
wait_by = getenv('TRIAL_WAIT');
work = getenv('TRIAL_DIR');
if isempty(work), work = tempdir(); end

port_space = fullfile(work, 'ports');
trace = fullfile(work, 'trace');
fid = fopen(port_space, 'w'); fwrite(fid, zeros(65536, 1, 'uint8')); fclose(fid);
if exist(trace, 'file'), delete(trace); end
setenv('PORTIO_DEVICE', port_space);
setenv('PORTIO_TRACE', trace);
global IO_LIB
IO_LIB = fullfile(build, 'driver', 'libportio.so');
duration_ms = 5;
rand('seed', 24);

% Every warning a call gives, by kind (the identifier's text is not printed).
kinds = {'late', 'was written .* after it was due'; 'suppressed', 'was suppressed'; ...
         'lost', 'was lost'; 'notRealtime', 'real-time priority'};
told = zeros(1, rows(kinds));
function count = warned(text, kinds)
  count = cellfun(@(pattern) ! isempty(regexp(text, ['warning: [^\n]*' pattern], 'once')), kinds(:, 2))';
end

lptTimingReport('reset');
for i = 1:trials
  gap = 0.05 + 0.15 * rand();
  switch wait_by
    case 'poll'
      started = tic();
      while toc(started) < gap
        lptSense(889);
      end
    case 'spin'
      started = tic();
      while toc(started) < gap
      end
    otherwise
      pause(gap);
  end
  code = 1 + mod(i - 1, 255);
  if rand() < 0.3
    text = evalc('lptStrobe(888, code, duration_ms, 10 + 30 * rand())');
  else
    text = evalc('lptStrobe(888, code, duration_ms)');
  end
  told += warned(text, kinds);
end
pause(0.1);
text = evalc('report = lptTimingReport()');
told += warned(text, kinds);
lptTimingReport();

% The trace: [microseconds port value], the driver's monotonic clock.
lines = dlmread(trace, ' ');
lines = lines(lines(:, 2) == 888, :);
is_value = lines(:, 3) != 0;
% A value whose next line is 0 had its reset written; one followed by another
% value had it suppressed.
follows = [is_value(2:end); false];
written = find(is_value(1:end - 1) & ! is_value(2:end));
trace_late_ms = (lines(written + 1, 1) - lines(written, 1)) / 1000 - duration_ms;
trace_suppressed = sum(is_value & follows);
late_pulses = numel(unique([report.late.pulse]));

problems = {};
function problems = add_problem(problems, ok, text)
  if ! ok, problems{end + 1} = text; end
end
c = report.counts;
problems = add_problem(problems, c.pulses == trials, sprintf('report has %d pulses, sent %d', c.pulses, trials));
problems = add_problem(problems, c.resetsWritten == numel(written), ...
                       sprintf('report: %d resets written, trace %d', c.resetsWritten, numel(written)));
problems = add_problem(problems, c.resetsSuppressed == trace_suppressed, ...
                       sprintf('report: %d resets suppressed, trace %d', c.resetsSuppressed, trace_suppressed));
differing = NaN;
if numel(report.resetLatenessMs) == numel(trace_late_ms)
  difference = abs(report.resetLatenessMs - trace_late_ms);
  worst = max(difference);
  differing = sum(difference > 0.1);
  problems = add_problem(problems, worst <= 0.1, sprintf('reset lateness differs from the trace by %.3f ms', worst));
else
  worst = NaN;
end
problems = add_problem(problems, told(1) == late_pulses, ...
                       sprintf('%d late warnings for %d late pulses', told(1), late_pulses));
problems = add_problem(problems, told(4) == ! report.realtime, ...
                       sprintf('%d not-real-time warnings, workers real-time: %d', told(4), report.realtime));

sorted = sort(trace_late_ms);
rank = @(p) sorted(max(1, ceil(p * numel(sorted))));
waits = struct('poll', 'polling lptSense', 'spin', 'spinning without a port call');
wait_name = 'pause';
if isfield(waits, wait_by), wait_name = waits.(wait_by); end
printf('%d trials (%s between), %d delayed; trace: %d resets, p50 %.3f p99 %.3f max %.3f ms, %d over 5 ms late, %d suppressed\n', ...
       trials, wait_name, c.delayedValues, numel(written), rank(0.5), rank(0.99), sorted(end), sum(trace_late_ms > 5), ...
       trace_suppressed);
printf('report: real-time %d; reset lateness against the trace: largest difference %.3f ms, %d over 0.1 ms\n', ...
       report.realtime, worst, differing);
printf('warnings: late %d (late pulses %d), suppressed %d, lost %d, not real-time %d\n', told(1), late_pulses, ...
       told(2:4));
if isempty(problems)
  printf('trials: ok\n');
else
  printf('trials: MISMATCH: %s\n', strjoin(problems, '; '));
end
