% Port pulse benchmark: over 500 pulses on the file-backed port space of
% libportio.so, the time the lptStrobe call itself takes, and how late the
% reset comes against the requested duration (from the driver's trace, on the
% monotonic clock). Prints figures; asserts nothing.
% Run through bench/run_port_bench.sh (or with build/mex on the path).
root = fileparts(fileparts(mfilename('fullpath')));
build = getenv('BUILD_DIR');
if isempty(build), build = fullfile(root, 'build'); end
addpath(fullfile(build, 'mex'));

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

% Each call loads the driver library unless a pending pulse holds it; the
% second round keeps one long pulse on another port pending, so the figures
% show the modules' own cost apart from the loading.
function [strobe_us, hold_us] = time_calls(pulses, duration_ms)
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
    lptStrobe(888, value, duration_ms);
    strobe_us(i) = toc(started) * 1e6;
    pause(gap_s);
    started = tic;
    lptHold(889, value);  % binds the same way and writes once, with no pulse: the floor
    hold_us(i) = toc(started) * 1e6;
  end
end

function text = ifelse_text(met)
  if met, text = 'met'; else, text = 'missed'; end
end

[loaded_strobe_us, loaded_hold_us] = time_calls(pulses, duration_ms);
held_for_s = ceil(pulses * 2 * (duration_ms + 5) / 1000) + 1;
lptStrobe(890, 200, held_for_s * 1000);
[held_strobe_us, held_hold_us] = time_calls(pulses, duration_ms);
pause(held_for_s);

lines = dlmread(trace, ' ')(3:end, :);
lines = lines(lines(:, 2) == 888, :);
delete(port_space); delete(trace);
% A value line followed by a 0 line is one pulse; a reset so late that the
% next pulse came first is skipped (and counted).
paired = find(lines(1:end-1, 3) != 0 & lines(2:end, 3) == 0);
late_us = lines(paired + 1, 1) - lines(paired, 1) - duration_ms * 1000;
n = numel(paired);

percentile = @(x, p) sort(x)(max(1, ceil(p * numel(x))));
summary = @(x) sprintf('median %7.1f us   p99 %7.1f us', median(x), percentile(x, 0.99));
target = @(figure, limit) sprintf('%.2f (target <= %.2f: %s)', figure, limit, ifelse_text(figure <= limit));
printf('Port modules over %d pulses of %d ms each round (%d paired with their reset)\n', ...
       2 * pulses, duration_ms, n);
printf('  library loaded by each call:\n');
printf('    lptStrobe call        %s\n', summary(loaded_strobe_us));
printf('    lptHold call (floor)  %s   lptStrobe/lptHold median %s\n', summary(loaded_hold_us), ...
       target(median(loaded_strobe_us) / median(loaded_hold_us), 1.05));
printf('  library held by a pending pulse:\n');
printf('    lptStrobe call        %s\n', summary(held_strobe_us));
printf('    lptHold call (floor)  %s   lptStrobe/lptHold median %s\n', summary(held_hold_us), ...
       target(median(held_strobe_us) / median(held_hold_us), 1.15));
printf('  reset after duration    %s\n', summary(late_us));
printf('    resets never early: min lateness %.1f us (target >= 0: %s)\n', min(late_us), ifelse_text(min(late_us) >= 0));
printf('    p99 lateness %s ms, on a quiet machine\n', target(percentile(late_us, 0.99) / 1000, 0.3));
