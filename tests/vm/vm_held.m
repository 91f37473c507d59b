% Another program holds the parallel port: every module call gives its
% documented error within 1 s with a warning naming the cause; none waits.
global IO_LIB
printf('VMTEST: Octave started\n'); fflush(stdout);
IO_LIB = fullfile(getenv('BUILD_DIR'), 'driver', 'libportio.so');
for round = 1:2
  expect_driver_closed('lptHold', @() lptHold(888, 1), '/dev/parport0', {'holder'});
  expect_driver_closed('lptSense', @() lptSense(888), '/dev/parport0', {'holder'});
  expect_driver_closed('lptStrobe', @() lptStrobe(888, 1), '/dev/parport0', {'holder'});
end
disp('VMTEST: held scenario done');
