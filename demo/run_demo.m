% Demo: draw from Gaussian mixtures with mixdraw and send a pulse on a
% simulated port. Run from this folder after building (make demo).
addpath(fullfile(pwd, '..', 'build', 'mex'));

%% 1. One 2-D mixture with three components
mu = cat(3, [0; 0], [4; 1], [-2; 4]);
sigma = cat(3, [1 0.6; 0.6 1], [0.5 -0.2; -0.2 0.3], [2 0; 0 0.4]);
p = reshape([0.5 0.3 0.2], 1, 1, 3);
n = 100000;
tic;
[x, k] = mixdraw(n, mu, sigma, p);
elapsed = toc;
printf('Drew %d samples from a 2-D mixture of 3 components in %.1f ms.\n\n', n, 1e3 * elapsed);
printf('component  weight  observed   mean (given -> sample)          covariance (given -> sample)\n');
for m = 1:3
  xm = x(:, k == m);
  est_mu = mean(xm, 2);
  est_sigma = cov(xm');
  printf('%9d  %6.3f  %8.4f   [%5.2f %5.2f] -> [%5.2f %5.2f]   [%5.2f %5.2f %5.2f] -> [%5.2f %5.2f %5.2f]\n', ...
         m, p(m), mean(k == m), mu(:, 1, m), est_mu, ...
         sigma(1, 1, m), sigma(1, 2, m), sigma(2, 2, m), est_sigma(1, 1), est_sigma(1, 2), est_sigma(2, 2));
end

%% 2. A grid of mixtures, repeated by extra sizes
grid_mu = repmat(mu, [1 1 1 4 2]);          % 4 x 2 grid of mixtures
grid_sigma = repmat(sigma, [1 1 1 4 2]);
grid_p = repmat(p, [1 1 1 4 2]);
[gx, gk] = mixdraw(10, grid_mu, grid_sigma, grid_p, 5, 3);
printf('\nGrid of 4 x 2 mixtures, 10 samples each, extra sizes 5 and 3:\n');
printf('  samples:    %s\n', mat2str(size(gx)));
printf('  components: %s\n', mat2str(size(gk)));

%% 3. Scatter plot coloured by component
% octave-cli has no display: the gnuplot toolkit renders the PNG off screen.
warning('off', 'Octave:gnuplot-graphics');
graphics_toolkit('gnuplot');
figure_handle = figure('visible', 'off');
shown = 1:20000;
scatter(x(1, shown), x(2, shown), 4, k(shown), 'filled');
colormap([0.85 0.33 0.10; 0.00 0.45 0.74; 0.47 0.67 0.19]);
axis equal; grid on;
title('mixdraw: 20,000 of 100,000 samples, coloured by component');
xlabel('x_1'); ylabel('x_2');
png = fullfile(pwd, 'mixdraw_scatter.png');
if exist(png, 'file')
  delete(png);
end
print(figure_handle, png, '-dpng', '-r90');
close(figure_handle);
% Printing can fail without raising an error (a missing font or Ghostscript):
% the demo fails unless the picture is there.
picture = dir(png);
if isempty(picture) || picture.bytes == 0
  error('demo:no_picture', 'the scatter plot was not written to %s', png);
end
printf('\nScatter plot written to %s\n', png);

%% 4. A pulse on a simulated parallel port
if exist('pulse_demo', 'file')
  printf('\n');
  pulse_demo;
end
