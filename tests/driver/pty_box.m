% box = pty_box(): starts pty_recorder, a trigger box standing on a
% pseudo-terminal that records every byte arriving with its arrival time.
% box.terminal is the name for PORTIO_DEVICE, box.pid the recorder's
% process (stop it with kill(box.pid, 19) to make a box that stops reading,
% continue it with kill(box.pid, 18)), box.folder its files; box.close()
% ends the recorder and removes the folder.
function box = pty_box()
  folder = tempname();
  mkdir(folder);
  [~, pid] = system(sprintf('"%s" "%s" >/dev/null 2>&1 & echo $!', ...
                            fullfile(getenv('BUILD_DIR'), 'tests', 'driver', 'pty_recorder'), folder));
  box.pid = str2double(pid);
  box.folder = folder;
  box.close = @() close_box(box.pid, folder);
  deadline = tic;
  while exist(fullfile(folder, 'terminal'), 'file') != 2
    assert(toc(deadline) < 10, 'the recorder made no pseudo-terminal');
    pause(0.01);
  end
  box.terminal = strtrim(fileread(fullfile(folder, 'terminal')));
end

function close_box(pid, folder)
  kill(pid, 18);  % a stopped recorder takes its end only once continued
  kill(pid, 15);
  confirm_recursive_rmdir(false, 'local');
  rmdir(folder, 's');
end
