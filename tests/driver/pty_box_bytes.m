% rows = pty_box_bytes(box, count): rows [arrival microseconds since the
% epoch, byte] of everything the box has recorded; with `count`, waits
% (generously) until that many bytes have arrived in all.
function rows = pty_box_bytes(box, count)
  if nargin < 2
    count = 0;
  end
  deadline = tic;
  while true
    rows = reshape(sscanf(fileread(fullfile(box.folder, 'bytes')), '%f %f'), 2, [])';
    if size(rows, 1) >= count
      return;
    end
    assert(toc(deadline) < 10, 'only %d of %d bytes arrived', size(rows, 1), count);
    pause(0.01);
  end
end
