% Serial trigger boxes as a user in the group dialout: the second UART gets
% every byte value raw; then PORTIO_DEVICE switches to the USB box within
% the session, which the host unplugs and plugs back in mid-loop.
global IO_LIB
printf('VMTEST: Octave started\n'); fflush(stdout);
IO_LIB = fullfile(getenv('BUILD_DIR'), 'driver', 'libportio.so');

setenv('PORTIO_DEVICE', '/dev/ttyS1');
for value = 0:255
  lptHold(888, value);
end
assert(isequal(lptSense(888), 255));

box = '/dev/ttyUSB0';
setenv('PORTIO_DEVICE', box);
for value = 1:10
  lptHold(888, value);
end
assert(isequal(lptSense(888), 10));
pause(1);  % the bytes leave the box's buffer

% Waits until the box's node is gone (`present` false) or back and given to
% dialout (true).
function wait_for_box(box, present)
  dialout = getgrnam('dialout').gid;
  for attempt = 1:100
    [info, failed] = stat(box);
    % Group dialout and its read and write bits (udev's work, done by
    % guest.sh here).
    if present == (failed == 0 && info.gid == dialout && bitand(info.mode, 48) == 48)
      return;
    end
    pause(0.2);
  end
  error('vmtest:box', 'the box did not %s', ifelse_text(present, 'come back', 'go'));
end
function text = ifelse_text(condition, yes, no)
  if condition, text = yes; else, text = no; end
end

disp('VMTEST-UNPLUG');
fflush(stdout);
wait_for_box(box, false);
% lptCheck's preflight names the box that is gone, and writes nothing.
expect_rows(888, {'device', 'FAIL', '/dev/ttyUSB0'; 'access', 'FAIL', 'No such file or directory';
                  'serial', 'WARN', 'no device is open'});
reasons = {'Input/output error', 'No such file or directory', 'No such device'};
for attempt = 1:3
  expect_driver_closed('lptHold', @() lptHold(888, 50 + attempt), box, reasons);
  expect_driver_closed('lptStrobe', @() lptStrobe(888, 60 + attempt), box, reasons);
  expect_driver_closed('lptSense', @() lptSense(888), box, reasons);
end

disp('VMTEST-REPLUG');
fflush(stdout);
wait_for_box(box, true);
expect_rows(888, {'device', 'PASS', 'serial /dev/ttyUSB0 serves address 888';
                  'access', 'PASS', 'nobody may read and write /dev/ttyUSB0';
                  'serial', 'PASS', '/dev/ttyUSB0 open at 115200 baud, 8N1 raw, no flow control, 0 bytes queued'});
for value = 100:110
  lptHold(888, value);
end
assert(isequal(lptSense(888), 110));
pause(1);
disp('VMTEST: serial scenario done');
