% STUDY = study_settings()
%   The replicate study that every process of the example runs: one file, so
%   the single process, each Slurm array task, the merge and the parcellfun
%   workers cannot disagree about it. Fields:
%     seed        the Philox key of the study (an integer from 1 to 2^32 - 1)
%     replicates  how many replicates; replicate r draws from substream r
%     n           samples per replicate
%     mu, sigma, p  the mixture each replicate samples (see help mixdraw)
function study = study_settings()
  study.seed = 20240611;
  study.replicates = 48;
  study.n = 20000;
  study.mu = cat(3, [0; 0], [3; -1], [-2; 4]);
  study.sigma = cat(3, eye(2), [1 0.6; 0.6 2], [0.5 -0.2; -0.2 0.8]);
  study.p = [0.5 0.3 0.2];
end
