% study_check(FOLDER, WORKERS)
%   Checks the study's promise: the replicates that the Slurm array tasks
%   saved to FOLDER, merged, are the single-process run bit for bit, and so
%   are the rows parcellfun computes with WORKERS processes. The replicates
%   must also all differ, as draws from different substreams do. An error
%   names the first difference.
function study_check(folder, workers)
  single = study_replicates(1:study_settings().replicates);
  check_bits('the merged array tasks', study_merge(folder), single);
  check_bits(sprintf('parcellfun with %d workers', workers), study_parallel(workers), single);
  if size(unique(single, 'rows'), 1) != rows(single)
    error('study_check: replicates repeat one another');
  end
  printf('study_check: %d replicates, merged array tasks and parcellfun equal the single process bit for bit\n', ...
         rows(single));
end

function check_bits(what, stats, single)
  if ! isequal(size(stats), size(single))
    error('study_check: %s give %s rows, the single process %s', what, mat2str(size(stats)), mat2str(size(single)));
  end
  differ = typecast(stats(:), 'uint64') != typecast(single(:), 'uint64');
  if any(differ)
    [r, c] = ind2sub(size(single), find(differ, 1));
    error('study_check: %s differ from the single process at replicate %d, value %d: %.17g against %.17g', ...
          what, r, c, stats(r, c), single(r, c));
  end
end
