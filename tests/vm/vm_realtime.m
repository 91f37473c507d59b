% vm_realtime(granted): pulse workers and the rtprio limit, as the user
% nobody on the simulated port space. With the limit granted (root wrote
% the README's limits.d line, which PAM applied when runuser opened the
% session) a pending pulse's worker runs SCHED_FIFO at priority 20, as
% /proc shows; without it, the workers run as ordinary threads.
function vm_realtime(granted)
  global IO_LIB
  [~, limit] = system('ulimit -r');
  printf('VMTEST: Octave started; ulimit -r: %s\n', strtrim(limit)); fflush(stdout);
  IO_LIB = fullfile(getenv('BUILD_DIR'), 'driver', 'libportio.so');
  space = fullfile(getenv('TMPDIR'), sprintf('ports-%d', granted));
  fid = fopen(space, 'w'); fwrite(fid, zeros(1, 65536)); fclose(fid);
  setenv('PORTIO_DEVICE', space);

  lastwarn('', '');
  before = scheduling();
  lptStrobe(888, 3, 3000);
  pause(0.2);  % the worker sets its own priority when it starts
  pending = scheduling();
  workers = setdiff(pending(:, 1), before(:, 1));
  assert(numel(workers) == 1, 'threads before the pulse %s, during %s', mat2str(before(:, 1)'), mat2str(pending(:, 1)'));
  worker = pending(pending(:, 1) == workers, :);
  printf('VMTEST: worker %d: policy %d, priority %d\n', worker); fflush(stdout);
  if granted
    assert(isequal(worker(2:3), [1 20]), 'the worker runs policy %d at priority %d, not SCHED_FIFO 20', worker(2:3));
  else
    assert(isequal(worker(2:3), [0 0]), 'the worker runs policy %d at priority %d, not SCHED_OTHER', worker(2:3));
  end
  assert(isequal(lptSense(888), 3));
  % Without the limit the user is told, once the pulse writer reports on
  % priorities (it comes with the timing report): at the call that started
  % the worker or the next one.
  if exist('lptTimingReport') && ~granted
    [~, identifier] = lastwarn();
    if ~strcmp(identifier, 'lptStrobe:notRealtime')
      lptStrobe(889, 0, 1);
      [~, identifier] = lastwarn();
    end
    assert(strcmp(identifier, 'lptStrobe:notRealtime'), 'no not-real-time warning; the last: %s', identifier);
  end
  pause(3);  % the pulse ends before Octave does
  printf('VMTEST: realtime scenario (limit granted: %d) done\n', granted);
end

% [thread id, scheduling policy, real-time priority] of each of Octave's
% threads, from /proc (stat fields 40 and 41, after the command's name).
function rows = scheduling()
  tasks = dir('/proc/self/task');
  rows = zeros(0, 3);
  for task = tasks(~ismember({tasks.name}, {'.', '..'}))'
    stat = fileread(fullfile('/proc/self/task', task.name, 'stat'));
    fields = strsplit(strtrim(stat(find(stat == ')', 1, 'last') + 2:end)), ' ');
    rows(end + 1, :) = [str2double(task.name), str2double(fields{39}), str2double(fields{38})];
  end
end
