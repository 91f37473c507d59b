% expect_driver_closed(module, call, device, reasons): `call` raises the
% module's documented driver-closed error within 1 s, after a warning
% <module>:driverClosed that names `device` and one of `reasons` (the
% system's texts).
function expect_driver_closed(module, call, device, reasons)
  lastwarn('', '');
  started = tic;
  try
    call();
    error('vmtest:noError', '%s returned normally', module);
  catch failure
    % Octave puts the module's name before the message and drops its final
    % line feed.
    documented = 'Parellel Port library is not loaded.(Try running as an administrator).';
    assert(strcmp(failure.message, [module ': ' documented]), 'unexpected error: %s', failure.message);
  end
  assert(toc(started) < 1, '%s took %.2f s', module, toc(started));
  [message, identifier] = lastwarn();
  assert(identifier, [module ':driverClosed']);
  assert(~isempty(strfind(message, device)), 'the warning does not name %s: %s', device, message);
  assert(any(cellfun(@(reason) ~isempty(strfind(message, reason)), reasons)), 'no reason in: %s', message);
  printf('VMTEST: %s refused as expected: %s\n', module, message);
  fflush(stdout);
end
