% vm_check(scenario): lptCheck's preflight on the kernel's real drivers, as
% the user nobody: each scenario's rows give the result they should. The
% preflight writes nothing, which the host's count of each device's bytes
% shows. (The USB box, unplugged and back: vm_serial.m.)
function vm_check(scenario)
  global IO_LIB
  printf('VMTEST: Octave started\n'); fflush(stdout);
  IO_LIB = fullfile(getenv('BUILD_DIR'), 'driver', 'libportio.so');
  ppdev = {'library', 'PASS', 'libportio.so'
           'device', 'PASS', 'parallel /dev/parport0 serves address 888'
           'access', 'PASS', 'nobody may read and write /dev/parport0 (owner root, group lp, mode 0660)'
           'serial', 'PASS', 'no serial box serves the address'
           'governor', 'PASS', ''};
  switch scenario
    case 'not-realtime'
      expected = [ppdev; {'realtime', 'WARN', 'rtprio 50'; 'printer', 'PASS', 'lp is not loaded'}];
    case 'realtime'
      expected = [ppdev; {'realtime', 'PASS', 'SCHED_FIFO at priority 20'; 'printer', 'PASS', 'lp is not loaded'}];
    case 'lp'
      expected = [ppdev; {'printer', 'PASS', 'lp is loaded and idle on parport0'}];
    case 'not-in-lp'
      expected = {'device', 'FAIL', 'cannot open /dev/parport0: Permission denied'
                  'access', 'FAIL', 'sudo usermod -aG lp nobody'};
    case 'uart'
      setenv('PORTIO_DEVICE', '/dev/ttyS1');
      expected = {'device', 'PASS', 'serial /dev/ttyS1 serves address 888'
                  'access', 'PASS', 'nobody may read and write /dev/ttyS1'
                  'serial', 'PASS', '/dev/ttyS1 open at 115200 baud, 8N1 raw, no flow control, 0 bytes queued'};
  end
  expect_rows(888, expected);
  printf('VMTEST: check scenario %s done\n', scenario);
end
