% mixdraw with diagonal covariances: the variances form (d x 1 x M) against
% the same covariances as full diagonal blocks (d x d x M) and against
% randn(d, N), all timed in this run, N = 20,000 samples of M = 3
% components; and the peak memory each draw adds beyond its outputs: the
% process's peak resident size, reset before the call, less its size before
% and the samples' bytes, for a call of one sample (at N = 20,000 the host's
% copy of the returned samples would hide it; nothing else grows with N).
% The memory is measured in a child Octave whose C library maps every block
% of 128 KiB or more afresh, so that a block reused from an earlier call
% still counts. Prints figures; asserts nothing. After building:
%   octave-cli --norc --no-history bench/mixdraw_diagonal_bench.m
1;

function kib = status_kib(field)
  text = fileread('/proc/self/status');
  kib = str2double(regexp(text, [field ':\s*(\d+)'], 'tokens', 'once'){1});
end

% MiB that a call adds at its peak beyond its `output_bytes`; NaN where the
% kernel does not let the peak be reset.
function mib = peak_added_mib(draw, output_bytes)
  [fid, ~] = fopen('/proc/self/clear_refs', 'w');
  if fid < 0
    mib = NaN;
    return;
  end
  fprintf(fid, '5');
  fclose(fid);
  before = status_kib('VmRSS');
  x = draw();
  mib = ((status_kib('VmHWM') - before) * 1024 - output_bytes) / 2^20;
  clear x
end

function seconds = median_time(draw, repeats)
  times = zeros(1, repeats);
  for r = 1:repeats
    t = tic; x = draw(); times(r) = toc(t); clear x
  end
  seconds = median(times);
end

root = fileparts(fileparts(mfilename('fullpath')));
addpath(fullfile(root, 'build', 'mex'));
N = 20000;
M = 3;
sizes = [8 50 200 800];
p = reshape(ones(1, M) / M, 1, 1, M);

function [mu, variances, blocks] = mixture(d, M)
  mu = reshape(1:d * M, d, 1, M);
  variances = reshape(1 + 0.5 * mod(0:d * M - 1, 3), d, 1, M);
  blocks = zeros(d, d, M);
  for m = 1:M
    blocks(:, :, m) = diag(variances(:, 1, m));
  end
end

if any(strcmp(argv(), 'memory'))  % the child: one line of MiB per size
  mixdraw(1);  % loads the module and builds its tables first
  for d = sizes
    [mu, variances, blocks] = mixture(d, M);
    printf('%.3f %.3f\n', peak_added_mib(@() mixdraw(1, mu, variances, p), 8 * d), ...
           peak_added_mib(@() mixdraw(1, mu, blocks, p), 8 * d));
  end
  return;
end

[status, text] = system(sprintf('MALLOC_MMAP_THRESHOLD_=131072 octave-cli --norc --no-history "%s" memory', ...
                                [mfilename('fullpath') '.m']));
memory = reshape(sscanf(text, '%f'), 2, [])';
if status != 0 || rows(memory) != numel(sizes)
  memory = NaN(numel(sizes), 2);
end

printf('mixdraw, diagonal covariances: N = %d, M = %d (median of 3 calls; memory: peak beyond the samples)\n', N, M);
printf('  %5s %12s %12s %12s %16s %12s %14s %10s\n', 'd', 'randn s', 'variances s', 'full s', ...
       'variances/randn', 'full/randn', 'variances MiB', 'full MiB');
for k = 1:numel(sizes)
  d = sizes(k);
  [mu, variances, blocks] = mixture(d, M);
  randn_time = median_time(@() randn(d, N), 3);
  variances_time = median_time(@() mixdraw(N, mu, variances, p), 3);
  full_time = median_time(@() mixdraw(N, mu, blocks, p), 3);
  printf('  %5d %12.4f %12.4f %12.4f %16.2f %12.2f %14.2f %10.2f\n', d, randn_time, variances_time, full_time, ...
         variances_time / randn_time, full_time / randn_time, memory(k, 1), memory(k, 2));
end
printf('  target: the variances form at d = 800 within 1.5 x randn(d, N)\n');
