% The port modules, unchanged, driving a trigger box on a serial port:
% libportio.so with PORTIO_DEVICE naming a pseudo-terminal whose other side
% pty_recorder records, byte by byte with arrival times.
build = getenv('BUILD_DIR');
box = pty_box();
cleanup = onCleanup(box.close);
folder = box.folder;

trace = fullfile(folder, 'trace');
setenv('PORTIO_DEVICE', box.terminal);
setenv('PORTIO_TRACE', trace);
global IO_LIB
IO_LIB = fullfile(build, 'driver', 'libportio.so');

% A pulse: the value, then the reset 0 no earlier than the duration, timed
% from just before the call (tic gives microseconds since the epoch, the
% recorder's clock). The library's trace times the writes themselves.
called = double(tic);
lptStrobe(888, 10, 30);
rows = pty_box_bytes(box, 2);
assert(isequal(rows(:, 2)', [10 0]), 'arrived: %s', mat2str(rows(:, 2)'));
assert(rows(2, 1) - called >= 30000, 'reset arrived %d us after the call', rows(2, 1) - called);
written = dlmread(trace, ' ');
assert(isequal(written(:, 2:3), [888 10; 888 0]));
assert(written(2, 1) - written(1, 1) >= 30000, 'reset written after %d us', written(2, 1) - written(1, 1));

% lptHold sends one byte; with a pulse the bytes a cooked terminal would
% change or swallow arrive as they are, in order.
lptHold(888, 13);
pause(0.2);
rows = pty_box_bytes(box);
assert(isequal(rows(:, 2)', [10 0 13]), 'arrived: %s', mat2str(rows(:, 2)'));
lptHold(888, 17);
lptStrobe(889, 19, 5);
pause(0.05);
lptHold(888, 255);
pty_box_bytes(box, 7);
pause(0.2);
rows = pty_box_bytes(box);
assert(isequal(rows(:, 2)', [10 0 13 17 19 0 255]), 'arrived: %s', mat2str(rows(:, 2)'));

% A box has no read-back: lptSense gives the last byte sent, at any address.
assert(isequal(lptSense(889), 255));
lptHold(888, 42);
assert(isequal(lptSense(888), 42));

% A trace file that cannot be opened: a warning with the driver's reason,
% once, and the bytes still reach the box.
setenv('PORTIO_TRACE', fullfile(folder, 'no-folder', 'trace'));
lastwarn('', '');
lptHold(888, 7);
[message, id] = lastwarn();
assert(strcmp(id, 'lptHold:driverNotice'), 'warning %s: %s', id, message);
assert(!isempty(strfind(message, 'no-folder')) && !isempty(strfind(message, 'No such file or directory')), message);
lastwarn('', '');
lptHold(888, 8);
assert(isempty(lastwarn()), lastwarn());
rows = pty_box_bytes(box, 10);
assert(isequal(rows(end - 2:end, 2)', [42 7 8]), 'arrived: %s', mat2str(rows(:, 2)'));
