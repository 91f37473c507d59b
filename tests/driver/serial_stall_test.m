% A trigger box that stops reading (its firmware hung; here pty_recorder
% stopped): once the line's buffer is full, no port call waits for it. Each
% call fails within the driver's bound (50 ms) with the driver-closed error,
% the session stays responsive (clear and exit end within their bounds),
% and calls work again once the box reads again. Nothing that failed reaches
% the box or the trace.
build = getenv('BUILD_DIR');
box = pty_box();
cleanup = onCleanup(box.close);
trace = fullfile(box.folder, 'trace');
setenv('PORTIO_DEVICE', box.terminal);
setenv('PORTIO_TRACE', trace);
global IO_LIB
IO_LIB = fullfile(build, 'driver', 'libportio.so');
stop = 19;
continue_signal = 18;
documented = 'lptStrobe: Parellel Port library is not loaded.(Try running as an administrator).';
% A worker's reset that the driver loses is reported as lptStrobe:writeLost
% by the pulse writer that keeps the timing report; without it the trace
% alone shows what was lost.
write_lost_reported = exist('lptTimingReport') > 0;

kill(box.pid, stop);
calls = 30000;
values = mod(0:calls - 1, 250) + 1;
failed = false(1, calls);
took = zeros(1, calls);
% Thousands of calls fail, and each pulse's reset is suppressed by the
% next call's value (or comes late under this load): only a lost write may
% leave a warning behind.
quiet = {'lptStrobe:driverClosed', 'lptStrobe:resetSuppressed', 'lptStrobe:lateWrite'};
cellfun(@(identifier) warning('off', identifier), quiet);
lastwarn('', '');
started = tic;
for k = 1:calls
  call = tic;
  try
    lptStrobe(888, values(k), 1);
  catch failure
    failed(k) = true;
    assert(strcmp(failure.message, documented), 'call %d: %s', k, failure.message);
  end
  took(k) = toc(call);
end
total = toc(started);
first = find(failed, 1);
assert(!isempty(first) && first > 1000, 'first failed call: %s', mat2str(first));
assert(all(failed(first:end)), '%d calls after the stall returned normally', sum(!failed(first:end)));
assert(max(took(first:end)) < 1, 'a call after the stall took %.3f s', max(took(first:end)));
printf('%d calls in %.1f s; the box stalled at call %d; the slowest call after it took %.1f ms\n', ...
       calls, total, first, 1000 * max(took(first:end)));

% The reset of the stalled call's own pulse was due while the box took
% nothing: lost, and told at a port call after it (here, the loop's last
% calls or this one, which fails as well).
try
  lptStrobe(888, 5, 1);
catch
end
[lost_message, lost_identifier] = lastwarn();
if write_lost_reported
  assert(strcmp(lost_identifier, 'lptStrobe:writeLost'), 'no writeLost warning; the last: %s', lost_identifier);
  assert(!isempty(strfind(lost_message, box.terminal)), lost_message);
end
cellfun(@(identifier) warning('on', identifier), quiet);

% Told in full once (in the first failed call); now short, naming the box.
lastwarn('', '');
try
  lptStrobe(888, 5, 1);
catch
end
[message, identifier] = lastwarn();
assert(strcmp(identifier, 'lptStrobe:driverClosed'), identifier);
assert(!isempty(strfind(message, box.terminal)) && !isempty(strfind(message, 'took no byte')), message);
assert(!isempty(strfind(message, 'Fix: as told before')), message);

cleared = tic;
clear lptStrobe
assert(toc(cleared) < 6, 'clear took %.1f s', toc(cleared));

% Every byte that reached the box was traced and nothing else: the values
% of the calls before the stall (the stalled call's own value at most
% besides) and the resets that were written.
traced = dlmread(trace, ' ')(:, 3)';
kill(box.pid, continue_signal);
rows = pty_box_bytes(box, numel(traced));
assert(isequal(rows(:, 2)', traced), 'the box got %d bytes, the trace has %d', size(rows, 1), numel(traced));
sent = traced(traced != 0);
assert(isequal(sent, values(1:first - 1)) || isequal(sent, values(1:first)), ...
       '%d values traced for %d calls before the stall', numel(sent), first - 1);

% The box reads again: so do the calls.
lptStrobe(888, 251, 5);
rows = pty_box_bytes(box, numel(traced) + 2);
assert(isequal(rows(end - 1:end, 2)', [251 0]), 'arrived last: %s', mat2str(rows(end - 1:end, 2)'));

% Leaving Octave with the box stalled and a pulse pending: the pulse's
% reset is due within the exit's wait, and the process ends.
kill(box.pid, stop);
child = sprintf(['global IO_LIB; IO_LIB = ''%s''; addpath(''%s''); lptStrobe(888, 200, 2000); ' ...
                 'try, for k = 1:100000, lptHold(888, 1); end, catch, end; disp(''stalled'')'], ...
                IO_LIB, getenv('MEX_DIR'));
leaving = tic;
[status, output] = system(sprintf('timeout 60 "%s" --no-gui --norc --no-history --quiet --eval "%s" 2>&1', ...
                                  fullfile(OCTAVE_HOME, 'bin', 'octave-cli'), child));
assert(status != 124 && !isempty(strfind(output, 'stalled')), 'the child (status %d) said: %s', status, output);
printf('a session with a stalled box ended in %.1f s\n', toc(leaving));
assert(toc(leaving) < 30, 'a session with a stalled box took %.1f s to end', toc(leaving));
