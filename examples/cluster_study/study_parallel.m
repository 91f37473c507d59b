% STATS = study_parallel(WORKERS)
%   The whole study on one machine with Octave's parallel package
%   (pkg install -forge parallel; Debian: octave-parallel): parcellfun hands
%   the replicates to WORKERS processes. The rows are the single-process
%   run's, bit for bit.
function stats = study_parallel(workers)
  pkg load parallel
  rows = parcellfun(workers, @replicate_stats, num2cell(1:study_settings().replicates), ...
                    'UniformOutput', false, 'VerboseLevel', 0);
  stats = cell2mat(rows(:));
end
