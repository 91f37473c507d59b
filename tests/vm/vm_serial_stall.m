% A box that stops reading, on a line whose driver shows its queue: the
% second UART, whose other end (QEMU's pipe) the host stops reading. The
% first byte that does not leave within the bound is reported at once
% (lptHold's driver-closed error after a warning naming the line), later
% calls fail at once and write nothing, and once the host reads again the
% calls work, and nothing written during the stall arrives late.
global IO_LIB
printf('VMTEST: Octave started\n'); fflush(stdout);
IO_LIB = fullfile(getenv('BUILD_DIR'), 'driver', 'libportio.so');
line = '/dev/ttyS1';
setenv('PORTIO_DEVICE', line);

disp('VMTEST-STOP-READING');
fflush(stdout);
% The host's pipe holds 4096 bytes: the loop fills it, then the line's own
% buffers, whenever the host stops reading.
sent = 0;
for k = 1:50000
  value = mod(k - 1, 250) + 1;
  try
    lptHold(888, value);
  catch
    break;
  end
  sent = k;
end
assert(sent < 50000, 'the line never stalled');
printf('VMTEST-SENT %d\n', sent);
fflush(stdout);
% That call's warning named the line; the calls that follow fail at once.
[message, identifier] = lastwarn();
assert(strcmp(identifier, 'lptHold:driverClosed'), identifier);
assert(~isempty(strfind(message, line)) && ~isempty(strfind(message, 'took no byte')), message);
for attempt = 1:3
  expect_driver_closed('lptHold', @() lptHold(888, 99), line, {'took no byte'});
end

disp('VMTEST-READ-AGAIN');
fflush(stdout);
warning('off', 'lptHold:driverClosed');
for attempt = 1:100
  try
    lptHold(888, 200);
    break;
  catch
    pause(0.1);
  end
end
warning('on', 'lptHold:driverClosed');
assert(attempt < 100, 'the line did not answer again');
for value = 201:210
  lptHold(888, value);
end
pause(1);
disp('VMTEST: serial stall scenario done');
