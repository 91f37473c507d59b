% mixdraw in Octave against the host's floor (a module with the same inputs
% and outputs that draws nothing) and against a vectorised Octave peer, all
% measured in this run. Run from the project root after building:
%   octave-cli --norc --no-history bench/mixdraw_bench.m
1;

function [x, k] = peer_draw(n, mu, sigma, p)
  % Component choice by one uniform vector against the cumulative weights,
  % then randn(n_k, d) * chol(Sigma_k) + mu_k per component.
  [d, ~, M] = size(mu);
  u = rand(1, n);
  cumulative = cumsum(p(:)');
  k = ones(1, n);
  for m = 1:M - 1
    k += u > cumulative(m);
  end
  x = zeros(d, n);
  for m = 1:M
    chosen = find(k == m);
    x(:, chosen) = (randn(numel(chosen), d) * chol(sigma(:, :, m)) + mu(:, 1, m)')';
  end
end

function seconds = median_time(f, repeats)
  times = zeros(1, repeats);
  for r = 1:repeats
    t = tic; f(); times(r) = toc(t);
  end
  seconds = median(times);
end

function [mu, sigma, p] = mixture(d, M)
  mu = reshape(1:d * M, d, 1, M);
  sigma = zeros(d, d, M);
  for m = 1:M
    a = 0.3 * ones(d) + (1.5 + m) * eye(d);
    sigma(:, :, m) = a;
  end
  p = reshape(ones(1, M) / M, 1, 1, M);
end

addpath(fullfile(pwd, 'build', 'mex'));
addpath(fullfile(pwd, 'build', 'bench', 'mex'));
assert(exist('mixdraw') == 3 && exist('mixdraw_floor') == 3, 'build first: make test');

n = 2^18;
printf('Throughput, N = %g samples per call (median of 7 calls)\n', n);
printf('%-8s %12s %12s %12s %16s %16s\n', '(d, M)', 'mixdraw ms', 'floor ms', 'peer ms', ...
       'draw ns/sample', 'speed vs peer');
for config = [2 3; 3 4; 8 4]'
  d = config(1); M = config(2);
  [mu, sigma, p] = mixture(d, M);
  full = median_time(@() mixdraw(n, mu, sigma, p), 7);
  floor_time = median_time(@() mixdraw_floor(n, mu, sigma, p), 7);
  peer = median_time(@() peer_draw(n, mu, sigma, p), 7);
  printf('(%d, %d)   %12.2f %12.2f %12.2f %16.2f %15.1fx\n', d, M, 1e3 * full, 1e3 * floor_time, ...
         1e3 * peer, 1e9 * (full - floor_time) / n, peer / full);
end

% Plain loops, not function handles, so the handle call does not hide the
% module's own cost.
calls = 20000;
printf('\nPer-call cost (%d calls, median of 5 rounds)\n', calls);
printf('%-34s %12s %12s %8s\n', 'call', 'mixdraw us', 'floor us', 'ratio');
[mu, sigma, p] = mixture(2, 3);
for call = {'x = mixdraw(1)', '[x, k] = mixdraw(1, mu, sigma, p)'}
  per_call = zeros(2, 5);
  for round = 1:5
    for module = 1:2
      body = strrep(call{1}, 'mixdraw', {'mixdraw', 'mixdraw_floor'}{module});
      t = tic;
      eval(sprintf('for i = 1:%d, %s; end', calls, body));
      per_call(module, round) = toc(t) / calls;
    end
  end
  per_call = median(per_call, 2);
  printf('%-34s %12.2f %12.2f %8.2f\n', call{1}, 1e6 * per_call(1), 1e6 * per_call(2), per_call(1) / per_call(2));
end
