% pulse_demo  Event triggers on a simulated port: libportio.so with a plain
% 64 KiB file standing for the port space, and its write trace shown as a
% timeline. Run from demo/ with build/mex on the path.
function pulse_demo()
  driver = fullfile(pwd, '..', 'build', 'driver', 'libportio.so');
  port_space = [tempname() '.ports'];
  trace = [tempname() '.trace'];
  fid = fopen(port_space, 'w'); fwrite(fid, zeros(65536, 1, 'uint8')); fclose(fid);

  % libportio follows these from the next port call on: let any earlier
  % pulse end first, so that its reset does not go to the port space.
  clear lptStrobe
  setenv('PORTIO_DEVICE', port_space);
  setenv('PORTIO_TRACE', trace);
  global IO_LIB
  IO_LIB = driver;

  lptStrobe(888, 255);         % 10 ms trigger, written before the call returns
  pause(0.05);
  lptStrobe(888, 7, 20, 5);    % 20 ms trigger, 5 ms after the call
  lptHold(890, 3);             % a level that stays
  pause(0.05);
  clear lptStrobe              % waits for pending pulses, lets the driver go

  lines = dlmread(trace, ' ');
  printf('Port writes on the simulated port space (libportio.so, PORTIO_TRACE):\n');
  printf('  %9s  %5s  %5s\n', 'time (ms)', 'port', 'value');
  printf('  %9.3f  %5d  %5d\n', [(lines(:, 1) - lines(1, 1)) / 1000, lines(:, 2:3)]');
  printf('port 888 now reads %d, port 890 reads %d\n', lptSense(888), lptSense(890));

  setenv('PORTIO_DEVICE', '');
  setenv('PORTIO_TRACE', '');
  delete(port_space);
  delete(trace);
end
