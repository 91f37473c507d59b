% seeded_draw(folder): a seeded draw from the mixdraw module in FOLDER, which
% must be the one the path resolves; the bits of its samples and components.
function bits = seeded_draw(folder)
  clear mixdraw
  assert(fileparts(which('mixdraw')), folder);
  mu = cat(3, [0; 0; 1], [4; 4; -1]);
  sigma = cat(3, eye(3), [1 0.8 0; 0.8 1 0.3; 0 0.3 2]);
  p = reshape([0.3 0.7], 1, 1, 2);
  mixdraw('seed', 12345);
  [x, k] = mixdraw(5000, mu, sigma, p, 2);
  bits = typecast([x(:); k(:)], 'uint64');
end
