% mixdraw in Octave against a vectorised Octave peer, at a size that fits
% the C library's reused memory (2^18) and at one that takes fresh memory on
% every call (2,000,000), the latter also in a child Octave started with
% glibc's huge-page tunable; and the cost of a call against the host's floor
% (a module with the same inputs and outputs that draws nothing). The
% Philox generator on all cores is timed beside them. Every figure is a
% ratio measured in this run. After building:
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

function [mu, sigma, p] = mixture(d, M)
  mu = reshape(1:d * M, d, 1, M);
  sigma = zeros(d, d, M);
  for m = 1:M
    a = 0.3 * ones(d) + (1.5 + m) * eye(d);
    sigma(:, :, m) = a;
  end
  p = reshape(ones(1, M) / M, 1, 1, M);
end

% Throughput at N samples per call: mixdraw, the peer and the floor module
% timed in turn (interleaved, so all meet the machine in the same state);
% prints one row per mixture with the ratio beside its target. The floor
% module returns outputs of the same size without drawing, so the peer's time
% over the floor's is the most any module could reach on this host.
function throughput(n, repeats, target, philox_target, label)
  printf('%s, N = %d samples per call (median of %d, interleaved); Philox on %d threads\n', label, n, repeats, ...
         mixdraw('threads'));
  printf('  %-8s %16s %16s %10s %10s %16s %10s %16s %10s %10s\n', '(d, M)', 'mixdraw ns/smp', 'peer ns/smp', ...
         'speed-up', 'target', 'floor ns/smp', 'ceiling', 'philox ns/smp', 'speed-up', 'target');
  for config = [2 3; 3 4; 8 4]'
    d = config(1); M = config(2);
    [mu, sigma, p] = mixture(d, M);
    times = zeros(4, repeats);
    for r = 1:repeats
      t = tic; [x, k] = mixdraw(n, mu, sigma, p); times(1, r) = toc(t); clear x k
      t = tic; [x, k] = peer_draw(n, mu, sigma, p); times(2, r) = toc(t); clear x k
      t = tic; [x, k] = mixdraw_floor(n, mu, sigma, p); times(3, r) = toc(t); clear x k
      mixdraw('generator', 'philox');
      t = tic; [x, k] = mixdraw(n, mu, sigma, p); times(4, r) = toc(t); clear x k
      mixdraw('generator', 'xorshift');
    end
    per_sample = 1e9 * median(times, 2) / n;
    printf('  (%d, %d)   %16.1f %16.1f %9.2fx %9s %16.1f %9.2fx %16.1f %9.2fx %9s\n', d, M, per_sample(1), ...
           per_sample(2), per_sample(2) / per_sample(1), sprintf('>= %gx', target), per_sample(3), ...
           per_sample(2) / per_sample(3), per_sample(4), per_sample(2) / per_sample(4), ...
           sprintf('>= %gx', philox_target));
  end
end

root = fileparts(fileparts(mfilename('fullpath')));
addpath(fullfile(root, 'build', 'mex'));
addpath(fullfile(root, 'build', 'bench', 'mex'));
assert(exist('mixdraw') == 3 && exist('mixdraw_floor') == 3, 'build first: make test');

tunable = 'glibc.malloc.hugetlb=1';
large = 2000000;
% The child Octave started with the tunable runs only the large case.
if strcmp(getenv('GLIBC_TUNABLES'), tunable)
  throughput(large, 5, 4, 4, sprintf('Octave started with GLIBC_TUNABLES=%s', tunable));
  return;
end

throughput(2^18, 7, 5, 5, 'Default Octave');
throughput(large, 5, 2.5, 2.5, 'Default Octave');
octave = fullfile(OCTAVE_HOME(), 'bin', 'octave-cli');
system(sprintf('GLIBC_TUNABLES=%s "%s" --no-gui --norc --no-history --quiet "%s"', tunable, octave, ...
               [mfilename('fullpath') '.m']));

% Plain loops, not function handles, so the handle call does not hide the
% module's own cost.
calls = 20000;
printf('\nPer-call cost (%d calls, median of 5 rounds), against the floor module\n', calls);
printf('  %-34s %12s %12s %8s %8s\n', 'call', 'mixdraw us', 'floor us', 'ratio', 'target');
[mu, sigma, p] = mixture(2, 3);
% Unseeded, seeded (the stream counts its steps) and Philox calls.
setups = {'mixdraw(''seed'', ''shuffle'')', 'mixdraw(''seed'', 5)', 'mixdraw(''generator'', ''philox'')'};
for setup = setups
  eval([setup{1} ';']);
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
    printf('  %-34s %12.2f %12.2f %8.2f %8s   after %s\n', call{1}, 1e6 * per_call(1), 1e6 * per_call(2), ...
           per_call(1) / per_call(2), '<= 1.05', setup{1});
  end
end
mixdraw('generator', 'xorshift');
mixdraw('seed', 'shuffle');
