% lptCheck in Octave on libportio.so's simulated port space, whose driver
% puts a loopback plug (PORTIO_LOOPBACK) with injected faults on port 888:
% each fault named exactly, by connector pins; the preflight's rows; its
% refusals. (The same cases from Python: python/tests/test_check.py.)
1;

function expect_error(call, identifier)
  try
    call();
  catch err
    assert(strcmp(err.identifier, identifier), 'got %s, expected %s', err.identifier, identifier);
    return;
  end
  error('no error, expected %s', identifier);
end

function two_outputs()
  [rows, more] = lptCheck(888);
end

% A fresh zeroed port space, named in PORTIO_DEVICE: a new device, which
% the driver opens at the next call.
function space = fresh_port_space()
  space = [tempname() '-ports'];
  fid = fopen(space, 'w');
  fwrite(fid, zeros(1, 65536), 'uint8');
  fclose(fid);
  setenv('PORTIO_DEVICE', space);
end

% The loopback rows of a check on a fresh port space with `plug` on 888.
function found = wires_found(plug, varargin)
  setenv('PORTIO_LOOPBACK', ['888 ' plug]);
  fresh_port_space();
  rows = lptCheck(888, 'loopback', varargin{:});
  unsetenv('PORTIO_LOOPBACK');
  found = rows(strncmp({rows.item}, 'pins ', 5));
end

global IO_LIB
IO_LIB = fullfile(getenv('BUILD_DIR'), 'driver', 'libportio.so');
usual = {'pins 2-15', 'pins 3-13', 'pins 4-12', 'pins 5-10', 'pins 6-11'};
wires = '2-15 3-13 4-12 5-10 6-11';

% plug, the faults expected (pins, what is said); every other wire OK.
faults = {
  wires,                      {}
  [wires ' 13=1'],            {'pins 3-13', 'stuck high'}
  [wires ' 10=0'],            {'pins 5-10', 'stuck low'}
  [wires ' 15+13'],           {'pins 2-15', 'shorted to pins 3-13'; 'pins 3-13', 'shorted to pins 2-15'}
  '2-13 3-15 4-12 5-10 6-11', {'pins 2-15', 'swapped with pins 3-13'; 'pins 3-13', 'swapped with pins 2-15'}
};
for i = 1:rows(faults)
  found = wires_found(faults{i, 1});
  assert({found.item}, usual);
  expected = repmat({'OK'}, 1, numel(usual));
  for f = 1:rows(faults{i, 2})
    expected{strcmp(usual, faults{i, 2}{f, 1})} = faults{i, 2}{f, 2};
  end
  assert({found.detail}, expected, faults{i, 1});
  for w = 1:numel(found)
    assert(strcmp(found(w).result, 'PASS') == strcmp(found(w).detail, 'OK'));
  end
end

% A lab's own pinout, through the inverted Busy line.
found = wires_found('7-11 8-10 9-12', [7 10; 8 11; 9 12]);
assert({found.detail}, {'swapped with pins 8-11', 'swapped with pins 7-10', 'OK'});

% The preflight writes nothing, and its rows come in their order, each with
% a fix unless it passed.
space = fresh_port_space();
report = lptCheck(888);
fid = fopen(space, 'r');
assert(all(fread(fid, Inf, 'uint8') == 0));
fclose(fid);
assert({report.item}, {'library', 'device', 'access', 'realtime', 'timer', 'printer', 'serial', 'governor'});
assert(report(2).detail, ['port-space ' space ' serves address 888']);
for r = report'
  assert(any(strcmp(r.result, {'PASS', 'WARN', 'FAIL'})));
  assert(isempty(r.fix) == strcmp(r.result, 'PASS'), r.item);
end
printed = evalc('lptCheck(888)');
assert(strncmp(printed, 'item', 4));
assert(! isempty(regexp(printed, '\ndevice +PASS +port-space ', 'once')));

% What fails before the port is a row, never an error.
IO_LIB = '/nonexistent/libportio.so';
report = lptCheck(888);
assert({report(1:2).result}, {'FAIL', 'FAIL'});
assert(! isempty(strfind(report(1).detail, 'cannot load /nonexistent/libportio.so')));

% What cannot be checked is refused before anything runs.
expect_error(@() lptCheck(), 'lptCheck:inputCount');
expect_error(@() lptCheck(888, 'loop'), 'lptCheck:notLoopback');
expect_error(@() lptCheck(888, 'loopback', [2 15 3]), 'lptCheck:pinout');
expect_error(@() lptCheck(NaN), 'lptCheck:inputNotFinite');
expect_error(@() lptCheck('888'), 'lptCheck:inputNotNumeric');
expect_error(@two_outputs, 'lptCheck:outputCount');
