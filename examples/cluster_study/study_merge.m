% STATS = study_merge(FOLDER)
%   The whole study from the files that study_task wrote to FOLDER: one row
%   per replicate, in replicate order. An error if a replicate is missing or
%   was computed by two tasks.
function stats = study_merge(folder)
  files = dir(fullfile(folder, 'task_*.bin'));
  total = study_settings().replicates;
  stats = [];
  done = false(total, 1);
  for f = files(:).'
    task = load(fullfile(folder, f.name));
    if any(done(task.replicates))
      error('study_merge: %s repeats replicates computed by another task', f.name);
    end
    done(task.replicates) = true;
    stats(task.replicates, :) = task.stats;
  end
  if ! all(done)
    error('study_merge: replicates missing from %s: %s', folder, mat2str(find(! done).'));
  end
end
