% Port pulse benchmark: over 500 pulses on the file-backed port space of
% libportio.so, the time the lptStrobe call itself takes, and how late the
% reset comes against the requested duration (from the driver's trace, on the
% monotonic clock); then, with two busy processes beside it, how late resets
% and delayed onsets come with the workers' real-time priority off and on.
% Prints figures; asserts nothing.
% Run through bench/run_port_bench.sh (or with build/mex on the path).
root = fileparts(fileparts(mfilename('fullpath')));
build = getenv('BUILD_DIR');
if isempty(build), build = fullfile(root, 'build'); end
addpath(fullfile(build, 'mex'));

% Late writes are this benchmark's figures, not news: no warning per call.
warning('off', 'lptStrobe:lateWrite');
warning('off', 'lptStrobe:resetSuppressed');
pulses = 500;
duration_ms = 2;
port_space = [tempname() '.ports'];
trace = [tempname() '.trace'];
fid = fopen(port_space, 'w'); fwrite(fid, zeros(65536, 1, 'uint8')); fclose(fid);
setenv('PORTIO_DEVICE', port_space);
setenv('PORTIO_TRACE', trace);
global IO_LIB
IO_LIB = fullfile(build, 'driver', 'libportio.so');

lptStrobe(888, 1, 0);  % the first load, and its two trace lines, out of the figures
pause(0.05);

% A long pulse on another port holds the driver library, so that both
% modules bind to a loaded library and the figures show their own cost.
function [strobe_us, hold_us] = time_calls(pulses, duration_ms, port)
  strobe_us = zeros(pulses, 1);
  hold_us = zeros(pulses, 1);
  % The same pause before every timed call, so that both meet the machine
  % in the same state; one pulse at a time, so each reset pairs with its value.
  gap_s = duration_ms / 1000 + 0.004;
  % Arguments are worked out before the clock starts, so that only the calls
  % are timed.
  for i = 1:pulses
    value = 1 + mod(i, 255);
    pause(gap_s);
    started = tic;
    lptStrobe(port, value, duration_ms);
    strobe_us(i) = toc(started) * 1e6;
    pause(gap_s);
    started = tic;
    lptHold(889, value);  % binds the same way and writes once, with no pulse: the floor
    hold_us(i) = toc(started) * 1e6;
  end
end

% One pulse at a time on ports base (no delay) and base + 1 (delayed), with
% lptHold writes on base + 2 just before and base + 3 just after each delayed
% call: their trace lines bracket the call on the trace's clock.
function loaded_pulses(base, pulses, duration_ms, delay_ms)
  gap_s = (duration_ms + delay_ms) / 1000 + 0.006;
  for i = 1:pulses
    value = 1 + mod(i, 255);
    pause(gap_s);
    if mod(i, 2)
      lptStrobe(base, value, duration_ms);
    else
      lptHold(base + 2, value);
      lptStrobe(base + 1, value, duration_ms, delay_ms);
      lptHold(base + 3, value);
    end
  end
  pause(gap_s);
end

% How late each reset came after its value (rows [us address value]), and
% each delayed value against the start and the end of its call, in
% microseconds: the value was due `delay_ms` after a moment between the two.
function [reset_us, from_start_us, from_end_us] = lateness(lines, base, duration_ms, delay_ms)
  reset_us = [];
  for port = [base, base + 1]
    own = lines(lines(:, 2) == port, :);
    paired = find(own(1:end-1, 3) != 0 & own(2:end, 3) == 0);
    reset_us = [reset_us; own(paired + 1, 1) - own(paired, 1) - duration_ms * 1000];
  end
  onsets = lines(lines(:, 2) == base + 1 & lines(:, 3) != 0, 1);
  before = lines(lines(:, 2) == base + 2, 1);
  after = lines(lines(:, 2) == base + 3, 1);
  n = min([numel(onsets), numel(before), numel(after)]);
  from_start_us = onsets(1:n) - before(1:n) - delay_ms * 1000;
  from_end_us = onsets(1:n) - after(1:n) - delay_ms * 1000;
end

function text = choose_text(setting, on, off)
  if strcmp(setting, '1'), text = on; else, text = off; end
end

function text = ifelse_text(met)
  if met, text = 'met'; else, text = 'missed'; end
end

% The scheduling class of this process's threads while a pulse is pending:
% FF once a worker runs under SCHED_FIFO (policy 1, field 41 of a task's
% stat line, counted after the parenthesised name), else TS.
function class = worker_class()
  lptStrobe(999, 1, 300);
  tasks = dir('/proc/self/task');
  realtime = false;
  for task = {tasks(! ismember({tasks.name}, {'.', '..'})).name}
    line = fileread(['/proc/self/task/' task{1} '/stat']);
    fields = strsplit(strtrim(line(find(line == ')', 1, 'last') + 2:end)));
    realtime |= str2double(fields{39}) == 1;
  end
  pause(0.35);
  if realtime, class = 'FF'; else, class = 'TS'; end
end

% Call rounds: workers real-time (where allowed) or not (LPTSTROBE_PRIORITY),
% pulses recorded or not (LPTSTROBE_RECORD); each read afresh once lptStrobe
% is cleared. Each round interleaves lptStrobe with lptHold; the first one's
% resets (port 888) give the quiet lateness.
held_rounds = {'1', '1', 888; '1', '0', 868; '0', '1', 878; '0', '0', 858};
held_for_s = ceil(pulses * 2 * (duration_ms + 5) / 1000) + 1;
held_us = cell(rows(held_rounds), 2);
for r = 1:rows(held_rounds)
  setenv('LPTSTROBE_PRIORITY', held_rounds{r, 1});
  setenv('LPTSTROBE_RECORD', held_rounds{r, 2});
  clear lptStrobe
  held_since = tic;
  lptStrobe(890, 200, held_for_s * 1000);
  [held_us{r, :}] = time_calls(pulses, duration_ms, held_rounds{r, 3});
  pause(max(0, held_for_s - toc(held_since)) + 0.05);
end
unsetenv('LPTSTROBE_RECORD');
held_strobe_us = held_us{1, 1};
held_hold_us = held_us{1, 2};

% Loaded rounds: two busy processes on this machine, workers without and
% with real-time priority (LPTSTROBE_PRIORITY=0 switches it off for workers
% started afterwards; clearing the module ends the running ones).
loaded_count = 200;
loaded_duration_ms = 5;
loaded_delay_ms = 5;
[~, busy] = system('for i in 1 2; do sh -c ''while :; do :; done'' >/dev/null 2>&1 & echo $!; done');
stop_busy = onCleanup(@() system(['kill ' strjoin(strsplit(strtrim(busy)), ' ')]));
rounds = {'0', 900; '1', 910};
classes = cell(1, 2);
for r = 1:2
  setenv('LPTSTROBE_PRIORITY', rounds{r, 1});
  clear lptStrobe
  classes{r} = worker_class();
  loaded_pulses(rounds{r, 2}, loaded_count, loaded_duration_ms, loaded_delay_ms);
end
clear stop_busy
unsetenv('LPTSTROBE_PRIORITY');

lines = dlmread(trace, ' ')(3:end, :);
delete(port_space); delete(trace);
quiet = lines(lines(:, 2) == 888, :);
% A value line followed by a 0 line is one pulse; a reset so late that the
% next pulse came first is skipped (and counted).
paired = find(quiet(1:end-1, 3) != 0 & quiet(2:end, 3) == 0);
late_us = quiet(paired + 1, 1) - quiet(paired, 1) - duration_ms * 1000;
n = numel(paired);

percentile = @(x, p) sort(x)(max(1, ceil(p * numel(x))));
summary = @(x) sprintf('median %7.1f us   p99 %7.1f us', median(x), percentile(x, 0.99));
target = @(figure, limit) sprintf('%.2f (target <= %.2f: %s)', figure, limit, ifelse_text(figure <= limit));
printf('Port modules over %d pulses of %d ms (%d paired with their reset)\n', pulses, duration_ms, n);
printf('  library held by a pending pulse:\n');
printf('    lptStrobe call        %s\n', summary(held_strobe_us));
printf('    lptHold call (floor)  %s   lptStrobe/lptHold median %s\n', summary(held_hold_us), ...
       target(median(held_strobe_us) / median(held_hold_us), 1.15));
printf('  lptStrobe/lptHold median, interleaved, per round:\n');
for r = 1:rows(held_rounds)
  printf('    workers %-9s  record %-3s  %.2f\n', choose_text(held_rounds{r, 1}, 'real-time', 'normal'), ...
         choose_text(held_rounds{r, 2}, 'on', 'off'), median(held_us{r, 1}) / median(held_us{r, 2}));
end
printf('  reset after duration    %s\n', summary(late_us));
printf('    resets never early: min lateness %.1f us (target >= 0: %s)\n', min(late_us), ifelse_text(min(late_us) >= 0));
printf('    p99 lateness %s ms, on a quiet machine\n', target(percentile(late_us, 0.99) / 1000, 0.3));

three = @(x) sprintf('%6.2f %6.2f %6.2f', median(x) / 1000, percentile(x, 0.99) / 1000, max(x) / 1000);
printf('Two busy processes, %d pulses of %d ms per round, every second one %d ms delayed\n', ...
       loaded_count, loaded_duration_ms, loaded_delay_ms);
printf('  lateness in ms, p50 p99 max               priority off (%s)     priority on (%s)\n', classes{:});
% The host's thread runs at normal priority: while the busy processes keep
% it from finishing a call, the onset is late however punctual the worker.
% Measured from the call's end, the worker's part is left (less the short
% tail of the call after the value's due time was taken).
late = cell(2, 3);
for r = 1:2
  [late{r, 1}, late{r, 2}, late{r, 3}] = lateness(lines, rounds{r, 2}, loaded_duration_ms, loaded_delay_ms);
end
names = {'resets', 'onsets from the call''s start', 'onsets from the call''s end'};
for k = 1:3
  printf('  %-40s %s   %s\n', sprintf('%s (%d, %d)', names{k}, numel(late{1, k}), numel(late{2, k})), ...
         three(late{1, k}), three(late{2, k}));
end
for k = [1 3]
  printf('  with priority, %s: p99 %s ms, max %s ms\n', strtrim(names{k}), ...
         target(percentile(late{2, k}, 0.99) / 1000, 1), target(max(late{2, k}) / 1000, 2));
end
