% ROW = replicate_stats(R)
%   Replicate R of the study in study_settings: draws its samples from the
%   study's Philox substream R, so the result depends on R alone, never on
%   which process computes it or what that process drew before. ROW holds
%   what the replicate estimates: the sample mean (d values), the upper
%   triangle of the sample covariance and the share of samples drawn from
%   each component.
function row = replicate_stats(r)
  study = study_settings();
  mixdraw('generator', 'philox');
  mixdraw('seed', study.seed, 'substream', r);
  [x, k] = mixdraw(study.n, study.mu, study.sigma, study.p);
  c = cov(x.');
  row = [mean(x, 2).', c(triu(true(size(c)))).', ...
         accumarray(k(:), 1, [numel(study.p) 1]).' / study.n];
end
