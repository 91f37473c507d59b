% A parallel port through ppdev, as a user in the group lp, with the
% library's default choice (no PORTIO_DEVICE). QEMU's port writes the data
% byte to its file when the strobe bit goes from set to clear with INIT and
% SELECT set (control 13, then 12); the host checks the file.
1;
function strobe()
  lptHold(890, 13);
  lptHold(890, 12);
end

global IO_LIB
printf('VMTEST: Octave started\n'); fflush(stdout);
IO_LIB = fullfile(getenv('BUILD_DIR'), 'driver', 'libportio.so');

% Data and status.
lptHold(888, 42);
assert(isequal(lptSense(888), 42));
% QEMU's printer toggles ACK and BUSY (the top two bits) at each read once
% it has taken a byte; the other lines stay.
status = bitand(lptSense(889), 63);
lptHold(889, bitxor(status, 255));  % read-only: no effect
assert(isequal(bitand(lptSense(889), 63), status));

% The control register keeps each value until the next write to it.
for value = [4 10 5 12]
  lptHold(890, value);
  assert(isequal(lptSense(890), value), 'control register %d after writing %d', lptSense(890), value);
end

% A new speed for serial lines leaves the claimed port as it is: claimed,
% its control register unchanged.
lptHold(890, 4);
setenv('PORTIO_BAUD', '9600');
assert(isequal(lptSense(890), 4), 'control register %d after a baud change', lptSense(890));
unsetenv('PORTIO_BAUD');
lptHold(890, 12);

% A strobed byte, a pulse's value and its reset reach the device: 42, 7, 0.
strobe();
lptStrobe(888, 7, 400);
strobe();
pause(1);
assert(isequal(lptSense(888), 0));
strobe();

% Two copies of the library in one session, a pulse pending on the first:
% the second is refused at once (the first holds the port), nothing waits.
copy = fullfile(getenv('TMPDIR'), 'libportio-copy.so');
copyfile(IO_LIB, copy);
first = IO_LIB;
lptStrobe(888, 5, 1500);
IO_LIB = copy;
expect_driver_closed('lptHold', @() lptHold(888, 9), '/dev/parport0', {'holder', 'registered'});
IO_LIB = first;
pause(2);
assert(isequal(lptSense(888), 0), 'the first copy''s pulse was not reset');
disp('VMTEST: ppdev scenario done');
