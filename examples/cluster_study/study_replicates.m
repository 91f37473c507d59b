% STATS = study_replicates(RS)
%   The rows of replicates RS (a vector of replicate numbers), in that
%   order, computed one after the other in this process.
%   study_replicates(1:study_settings().replicates) is the single-process
%   run of the whole study.
function stats = study_replicates(rs)
  stats = cell2mat(arrayfun(@replicate_stats, rs(:), 'UniformOutput', false));
end
