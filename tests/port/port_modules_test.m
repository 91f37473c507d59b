% The port modules as a user meets them in Octave: IO_LIB as a global, the
% messages (Octave prefixes the module name and drops a trailing line feed,
% so only the body is matched), and pulses on the file-backed port space of
% libportio.so, including unloading the module while a pulse is pending.
1;

function expect_error(call, body)
  try
    call();
  catch err
    assert(! isempty(strfind(err.message, body)), 'got "%s", expected "%s"', err.message, body);
    return;
  end
  error('no error, expected "%s"', body);
end

function value = port_byte(address)
  fid = fopen(getenv('PORTIO_DEVICE'), 'r');
  fseek(fid, address, 'bof');
  value = fread(fid, 1, 'uint8');
  fclose(fid);
end

% Waits (generously) until the port holds `value`; fails if it never does.
function wait_for_port(address, value)
  deadline = tic;
  while port_byte(address) != value
    assert(toc(deadline) < 10, 'port %d never became %d', address, value);
    pause(0.005);
  end
end

% Trace lines as rows [microseconds address value].
function lines = trace_lines()
  lines = dlmread(getenv('PORTIO_TRACE'), ' ');
end

% Waits (generously) until the trace holds `count` writes.
function wait_for_writes(count)
  deadline = tic;
  while rows(trace_lines()) < count
    assert(toc(deadline) < 10, 'only %d of %d writes traced', rows(trace_lines()), count);
    pause(0.005);
  end
end

% A fresh octave-cli runs `code` with this test's IO_LIB and port space;
% returns its exit status and what it printed.
function [status, output] = run_in_new_octave(code)
  global IO_LIB
  script = [tempname() '.m'];
  fid = fopen(script, 'w');
  fprintf(fid, 'addpath(''%s''); global IO_LIB; IO_LIB = ''%s'';\n%s\n', getenv('MEX_DIR'), IO_LIB, code);
  fclose(fid);
  octave = fullfile(OCTAVE_HOME, 'bin', 'octave-cli');
  [status, output] = system(sprintf('"%s" --no-gui --norc --no-history --quiet --no-window-system "%s" 2>&1', ...
                                    octave, script));
  delete(script);
end

driver = fullfile(getenv('BUILD_DIR'), 'driver', 'libportio.so');
port_space = [tempname() '.ports'];
trace = [tempname() '.trace'];
fid = fopen(port_space, 'w'); fwrite(fid, zeros(65536, 1, 'uint8')); fclose(fid);
setenv('PORTIO_DEVICE', port_space);
setenv('PORTIO_TRACE', trace);
cleanup = onCleanup(@() cellfun(@(f) delete(f), {port_space, trace}(cellfun(@(f) exist(f, 'file') == 2, {port_space, trace}))));

for module = {'lptStrobe', 'lptSense', 'lptHold', 'lptClock'}
  assert(exist(module{1}) == 3, '%s is not a loadable module', module{1});
end

global IO_LIB
% A library that cannot be loaded is explained by a warning before the fixed
% error: the path tried and the system's reason.
failures = {'/nonexistent/libportio.so', 'lptStrobe:libraryNotLoaded', 'No such file';
            getenv('MEX_DIR'), 'lptStrobe:libraryNotLoaded', 'named by IO_LIB: ';
            '', 'lptStrobe:libraryNotLoaded', 'IO_LIB is empty'};
for i = 1:rows(failures)
  IO_LIB = failures{i, 1};
  lastwarn('');
  expect_error(@() lptStrobe(888, 1), 'LoadLibrary Failed. Check IO_LIB.');
  [message, id] = lastwarn();
  assert(strcmp(id, failures{i, 2}), 'warning "%s" for IO_LIB "%s"', id, IO_LIB);
  assert(! isempty(strfind(message, ['"' IO_LIB '"'])) && ! isempty(strfind(message, failures{i, 3})), message);
end

IO_LIB = driver;
% No late-write warning from a busy test machine where these checks count
% warnings (the timing checks at the end set their own threshold).
lptTimingReport('threshold', 1e6);
% A NaN or infinite address would reach port 0 or another wrong port, and an
% infinite duration would hold a pulse for weeks: all refused.
expect_error(@() lptStrobe(NaN, 1), 'The port address must be a finite number, not NaN or Inf.');
expect_error(@() lptSense(Inf), 'The port address must be a finite number, not NaN or Inf.');
expect_error(@() lptHold(NaN, 1), 'The port address must be a finite number, not NaN or Inf.');
expect_error(@() lptStrobe(888, 1, Inf), 'The duration must be a finite number, not NaN or Inf.');
expect_error(@() lptStrobe(888, 1, 10, NaN), 'The delay must be a finite number, not NaN or Inf.');
% Kept to 16 bits, an address outside 0 to 65535 would reach another port,
% port 0 among them: refused as NaN is.
expect_error(@() lptHold(65536, 5), 'The port address must be from 0 to 65535.');
expect_error(@() lptHold(-65536, 6), 'The port address must be from 0 to 65535.');
expect_error(@() lptStrobe(1e300, 7), 'The port address must be from 0 to 65535.');
expect_error(@() lptSense(-1), 'The port address must be from 0 to 65535.');
assert(port_byte(0) == 0 && port_byte(888) == 0, 'a refused call wrote to a port');
% IO_LIB of two rows would be read column by column into a garbled path.
IO_LIB = [driver; driver];
expect_error(@() lptHold(888, 1), 'IO_LIB must be one row of text');
IO_LIB = driver;

% Inputs the conversion changes give one warning per call, named by the
% first input concerned; what is written follows the conversion.
converted = {'lptHold(888, NaN)', 'lptHold:valueConverted', 888, 0;
             'lptHold(888, 256)', 'lptHold:valueConverted', 888, 0;
             'lptHold(888.5, 300)', 'lptHold:addressConverted', 888, 44;
             'lptHold([888 889], 12)', 'lptHold:notScalar', 888, 12;
             'lptHold(888, [1 2])', 'lptHold:notScalar', 888, 1;
             'lptStrobe(888, 7, 2.5)', 'lptStrobe:durationConverted', 888, 7;
             'lptStrobe(888, 7, 10, -1)', 'lptStrobe:delayConverted', 888, 7;
             'lptSense(889.5)', 'lptSense:addressConverted', 889, 0};
for i = 1:rows(converted)
  lastwarn('');
  output = evalc(converted{i, 1});
  [~, id] = lastwarn();
  assert(strcmp(id, converted{i, 2}), '%s warned "%s"', converted{i, 1}, id);
  assert(numel(regexp(output, '^warning: lpt\w+: ', 'lineanchors')) == 1, '%s printed:\n%s', converted{i, 1}, output);
  if strncmp(converted{i, 1}, 'lptStrobe', 9)
    wait_for_port(converted{i, 3}, 0);
    lines = trace_lines();
    assert(isequal(lines(end-1:end, 2:3), [converted{i, 3} converted{i, 4}; converted{i, 3} 0]));
  else
    assert(port_byte(converted{i, 3}) == converted{i, 4}, '%s', converted{i, 1});
  end
end
% Made an error, the warning ends the call before anything is written, and
% no reference on the driver library stays behind (ended pulses give theirs
% back when lptStrobe is cleared).
clear lptStrobe
lptHold(888, 0);
warning('error', 'lptHold:valueConverted');
expect_error(@() lptHold(888, 300), 'The value 300 becomes 44');
warning('on', 'lptHold:valueConverted');
assert(port_byte(888) == 0, 'a warning made an error still wrote');
assert(isempty(strfind(fileread('/proc/self/maps'), 'libportio.so')), 'the driver library stayed loaded');

% A pulse: the value is on the port when the call returns, the reset follows
% no earlier than the duration, and the trace shows both.
delete(trace);
lptStrobe(888, 255, 30);
assert(port_byte(888) == 255);
wait_for_port(888, 0);
lines = trace_lines();
assert(isequal(lines(:, 2:3), [888 255; 888 0]));
assert(lines(2, 1) - lines(1, 1) >= 30000, 'pulse of %d us', lines(2, 1) - lines(1, 1));

% lptHold does not stop a pending pulse's reset.
lptStrobe(888, 5, 200);
lptHold(888, 3);
wait_for_port(888, 0);

% Unloading the module waits for pending pulses: they end with their reset.
% Octave's "clear mex" unloads nothing (it names a variable), so the pulse
% simply goes on there.
unloads = {'clear lptStrobe', true; 'clear mex', false};
for i = 1:rows(unloads)
  lptStrobe(888, 7, 300);
  eval(unloads{i, 1});
  if unloads{i, 2}
    assert(port_byte(888) == 0, '%s left the pulse pending', unloads{i, 1});
  end
  wait_for_port(888, 0);
end
% These clear this script's helpers too: a fresh Octave reports the port
% byte right after them as its exit status.
for unload = {'clear all', 'clear functions'}
  status = run_in_new_octave(sprintf(['lptStrobe(888, 9, 300); %s\n' ...
    'fid = fopen(getenv(''PORTIO_DEVICE'')); fseek(fid, 888, ''bof''); exit(fread(fid, 1, ''uint8''));'], unload{1}));
  assert(status == 0, '%s left the pulse pending (port holds %d)', unload{1}, status);
end
assert(run_in_new_octave('lptStrobe(888, 9, 300); exit') == 0);
assert(port_byte(888) == 0, 'exit left the pulse unreset');
lines = trace_lines();
assert(isequal(lines(end-1:end, 2:3), [888 9; 888 0]));

% Leaving Octave with a 60-s pulse pending ends it at once, writes its reset
% and says so: exit never hangs on a typo in a duration.
started = tic;
[status, output] = run_in_new_octave('lptStrobe(888, 11, 60000); exit');
exit_s = toc(started);
assert(status == 0, output);
assert(exit_s < 15, 'exit took %.1f s with a 60-s pulse pending', exit_s);
assert(port_byte(888) == 0, 'exit left the 60-s pulse unreset');
assert(! isempty(strfind(output, 'The pulse of 11 on port 888 was ended early')), output);
lines = trace_lines();
assert(isequal(lines(end-1:end, 2:3), [888 11; 888 0]));

% A warning made an error must not escape the exit handler, which Octave runs
% in its own teardown (it would abort): the text goes to stderr instead, the
% pulse still ends with its reset, and Octave goes on or exits normally.
for unload = {'clear lptStrobe; disp(''went on'')', 'exit'}
  [status, output] = run_in_new_octave(sprintf(['warning(''error'', ''lptStrobe:pulseEndedEarly'');\n' ...
                                                'lptStrobe(888, 5, 8000); %s'], unload{1}));
  assert(status == 0, 'status %d after %s:\n%s', status, unload{1}, output);
  assert(! isempty(strfind(output, 'The pulse of 5 on port 888 was ended early')), output);
  assert(isempty(strfind(unload{1}, 'went on')) || ! isempty(strfind(output, 'went on')), output);
  assert(port_byte(888) == 0, '%s left the pulse unreset', unload{1});
end

% The timing report after a run of pulses: its counts, lateness and
% late-write list; the timing warnings by identifier, one of each kind per
% call, silenced by warning('off', id); the histogram printed without a
% display.
clear lptStrobe
lptTimingReport('reset');
traced = rows(trace_lines());
for i = 1:6
  lptStrobe(888, i, 2, mod(i, 2) * 3);   % every second one delayed by 3 ms
  wait_for_writes(traced + 2 * i);       % its value and reset, before the next pulse
end
report = lptTimingReport();
assert(report.counts.pulses == 6 && report.counts.delayedValues == 3, 'counts %s', disp(report.counts));
assert(report.counts.resetsWritten == 6 && report.counts.resetsSuppressed == 0 && report.counts.resetsLost == 0);
assert(numel(report.resetLatenessMs) == 6 && numel(report.valueLatenessMs) == 3);
assert(all(report.resetLatenessMs >= 0) && all(report.valueLatenessMs >= 0), 'a write came early');
assert(report.reset.max == max(report.resetLatenessMs) && report.thresholdMs == 1);
assert(isfield(report, 'late') && islogical(report.realtime));
% Against the trace: each reset's lateness is its gap after its value less
% the 2-ms duration. The record reads the clock just after the driver
% returns, the trace just before it writes: a thread preempted between the
% two (a busy machine) moves that one write, so the typical difference is
% held to 0.1 ms and every one to a bound no mismatched pulse would meet.
lines = trace_lines();
lines = lines(end-11:end, :);
values = find(lines(:, 3) != 0);
traced_ms = (lines(values + 1, 1) - lines(values, 1)) / 1000 - 2;
difference_ms = abs(sort(traced_ms) - sort(report.resetLatenessMs));
assert(median(difference_ms) < 0.1 && max(difference_ms) < 50, 'record and trace differ: %s', mat2str(difference_ms));
printed = evalc('lptTimingReport()');
assert(! isempty(strfind(printed, 'resets written 6, suppressed 0, lost 0')), printed);
% Each pulse's write times are on lptClock, which a script reads at its
% stimulus: this pulse's value came after the onset and before the reading
% after the call, and its reset at least its duration later.
onset = lptClock();
lptStrobe(888, 7, 2);
returned = lptClock();
pause(0.05);
pulses = lptTimingReport().pulses;
assert(isequal(pulses.value(end), 7) && isequal(pulses.port(end), 888));
assert(onset <= pulses.valueS(end) && pulses.valueS(end) <= returned, 'value at %.6f s, not within [%.6f, %.6f]', ...
       pulses.valueS(end), onset, returned);
assert(pulses.resetS(end) >= pulses.valueS(end) + 0.002, 'reset before the duration');

% Threshold 0: every reset is late, and the next call says so once.
lptTimingReport('threshold', 0);
traced = rows(trace_lines());
lptStrobe(888, 1, 1);
wait_for_writes(traced + 2);
lastwarn('');
output = evalc('lptStrobe(888, 3, 1)');
[~, id] = lastwarn();
assert(strcmp(id, 'lptStrobe:lateWrite'), 'warned "%s"', id);
assert(! isempty(regexp(output, 'The reset of pulse \d+ \(1 on port 888\) was written [\d.]+ ms after')), output);
assert(numel(regexp(output, '^warning: lpt\w+: ', 'lineanchors')) == 1, output);
warning('off', 'lptStrobe:lateWrite');
wait_for_writes(traced + 4);
lastwarn('');
lptStrobe(888, 4, 1);
assert(isempty(lastwarn()), 'a silenced warning was given');
warning('on', 'lptStrobe:lateWrite');
lptTimingReport('threshold', 1);
% A long pulse whose reset a later pulse on another port suppresses. Until
% the record has it, each look at the record is a call, which may give the
% warning itself: lastwarn keeps it.
wait_for_writes(traced + 6);
lastwarn('');
lptStrobe(888, 9, 20); lptStrobe(890, 8, 1);
deadline = tic;
while lptStrobe('timing').counts.resetsSuppressed < 1
  assert(toc(deadline) < 10, 'the reset of 9 on port 888 was never suppressed');
  pause(0.005);
end
lptHold(890, 0);
lptStrobe(892, 1, 1);
[message, id] = lastwarn();
assert(strcmp(id, 'lptStrobe:resetSuppressed'), 'warned "%s"', id);
assert(! isempty(strfind(message, '9 on port 888')) && ! isempty(strfind(message, 'wrote 0 on port 890')), message);
report = lptTimingReport();
assert(report.counts.resetsSuppressed == 1);

% The histogram, printed to a file without a display: values and resets in
% two panels, each with its threshold line, needles on a log count axis; an
% empty record draws no needles and says so in each panel.
warning('off', 'Octave:gnuplot-graphics');
graphics_toolkit('gnuplot');
figure_handle = figure('visible', 'off');
lptTimingReport('histogram');
panels = findobj(figure_handle, 'type', 'axes');
assert(numel(panels) == 2, '%d panels', numel(panels));
for panel = panels'
  threshold = findobj(panel, 'tag', 'threshold');
  assert(numel(threshold) == 1 && isequal(get(threshold, 'xdata'), [1 1]), 'no threshold line at 1 ms');
  assert(strcmp(get(panel, 'yscale'), 'log') && ! isempty(findobj(panel, 'tag', 'lateness')));
end
heading = get(get(panels(end), 'title'), 'string');
assert(! isempty(strfind(heading{1}, 'writes later than 1 ms; real-time workers: ')), heading{1});
png = [tempname() '.png'];
print(figure_handle, png, '-dpng', '-r60');
picture = dir(png);
assert(! isempty(picture) && picture.bytes > 0, 'no histogram written');
delete(png);
lptTimingReport('reset');
lptTimingReport('histogram');
panels = findobj(figure_handle, 'type', 'axes');
assert(numel(panels) == 2 && isempty(findobj(figure_handle, 'tag', 'lateness')), 'bars for an empty record');
assert(numel(findobj(figure_handle, 'tag', 'empty')) == 2, 'an empty panel that does not say so');
close(figure_handle);
