% The Octave half of study.py: the same replicates, each from Philox
% substream r of the same seed, written one after another as raw doubles.
%   octave-cli study_octave.m FILE
args = argv ();
seed = 2024; replicates = 8; N = 5000;
mu = reshape ([0 0 3 1], 2, 1, 2);
sigma = cat (3, [1 0.3; 0.3 1], [0.5 0; 0 2]);
p = [0.7 0.3];
mixdraw ('generator', 'philox');
fid = fopen (args{1}, 'w');
for r = 0:replicates-1
  mixdraw ('seed', seed, 'substream', r);
  fwrite (fid, mixdraw (N, mu, sigma, p), 'double');
end
fclose (fid);
