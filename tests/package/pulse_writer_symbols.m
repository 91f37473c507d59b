% count = pulse_writer_symbols(module_file): how many symbols of the pulse
% writer the module's symbol table lists (nm; none when the module was built
% without it).
function count = pulse_writer_symbols(module_file)
  [status, symbols] = system(sprintf('nm -C "%s"', module_file));
  assert(status, 0, symbols);
  count = numel(regexp(symbols, 'port::(start_pulse|end_pulses)\(', 'match'));
end
