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

call_us = zeros(pulses, 1);
for i = 1:pulses
  started = tic;
  lptStrobe(888, 1 + mod(i, 255), duration_ms);
  call_us(i) = toc(started) * 1e6;
  pause(duration_ms / 1000 + 0.008);  % one pulse at a time: each reset pairs with its value
end
pause(0.1);

% The floor: lptHold binds the same way and writes once, with no pulse.
hold_us = zeros(pulses, 1);
for i = 1:pulses
  started = tic;
  lptHold(889, 1);
  hold_us(i) = toc(started) * 1e6;
  pause(duration_ms / 1000 + 0.008);
end

lines = dlmread(trace, ' ')(3:end, :);
lines = lines(lines(:, 2) == 888, :);
delete(port_space); delete(trace);
% A value line followed by a 0 line is one pulse; a reset so late that the
% next pulse came first is skipped (and counted).
paired = find(lines(1:end-1, 3) != 0 & lines(2:end, 3) == 0);
late_us = lines(paired + 1, 1) - lines(paired, 1) - duration_ms * 1000;
n = numel(paired);

percentile = @(x, p) sort(x)(max(1, ceil(p * numel(x))));
printf('lptStrobe over %d pulses of %d ms (%d paired with their reset)\n', pulses, duration_ms, n);
printf('  call latency         median %7.1f us   p99 %7.1f us\n', median(call_us), percentile(call_us, 0.99));
printf('  lptHold (floor)      median %7.1f us   p99 %7.1f us   lptStrobe/lptHold median %.2f\n', ...
       median(hold_us), percentile(hold_us, 0.99), median(call_us) / median(hold_us));
printf('  reset after duration median %7.1f us   p99 %7.1f us   min %6.1f us\n', ...
       median(late_us), percentile(late_us, 0.99), min(late_us));
