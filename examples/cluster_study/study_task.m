% study_task(TASK, TASKS, FOLDER)
%   Task TASK (0 to TASKS - 1) of a study split into TASKS tasks: computes
%   replicates TASK + 1, TASK + 1 + TASKS, ... and saves them, with their
%   numbers, to FOLDER/task_<TASK>.bin. Octave's binary format keeps every
%   double's bits, so the merge sees exactly what the task computed.
function study_task(task, tasks, folder)
  replicates = task + 1:tasks:study_settings().replicates;
  stats = study_replicates(replicates);
  save('-binary', fullfile(folder, sprintf('task_%d.bin', task)), 'replicates', 'stats');
end
