% mixdraw as an Octave user meets it: loading, shapes, messages, and the
% stream compared bit for bit with the core across calls in one process.
1;

% Runs the core draw from `state`; returns its outputs and final state.
function [samples, components, final_state] = core_draw(state, mu, sigma, p, d, M, N, c, e)
  input = [tempname() '.bin'];
  output = [tempname() '.bin'];
  fid = fopen(input, 'w'); fwrite(fid, [mu(:); sigma(:); p(:)], 'double'); fclose(fid);
  [status, text] = system(sprintf('"%s" %u %d %d %d %d %d "%s" "%s"', getenv('CORE_DRAW_TOOL'), ...
                                  state, d, M, N, c, e, input, output));
  assert(status, 0, text);
  fid = fopen(output, 'r'); values = fread(fid, Inf, 'double'); fclose(fid);
  delete(input); delete(output);
  samples = values(1:d*N*c*e);
  components = values(d*N*c*e+1:end);
  final_state = str2double(text);
end

% Octave source text that rebuilds an array of any shape.
function text = as_code(a)
  text = sprintf('reshape(%s, %s)', mat2str(a(:)', 17), mat2str(size(a)));
end

function same_bits(actual, expected)
  assert(isequal(typecast(actual(:), 'uint64'), typecast(expected(:), 'uint64')));
end

assert(exist('mixdraw') == 3, 'mixdraw.mex is not on the path');

mu = cat(3, [0; 0], [10; 10], [-10; 10]);
sigma = cat(3, eye(2), [2 0.5; 0.5 1], 0.25 * eye(2));
p = reshape([0.2 0.3 0.5], 1, 1, 3);
[x, k] = mixdraw(20000, mu, sigma, p);
assert(size(x), [2 20000]);
assert(all(ismember(k, 1:3)));
assert(abs(histc(k, 1:3) / 20000 - [0.2 0.3 0.5]) < 0.02);
assert(abs(mean(x(:, k == 2), 2) - [10; 10]) < 0.1);
assert(abs(cov(x(:, k == 2)') - sigma(:, :, 2)) < 0.15);

% A fresh load starts from state 0 and mixes in the clock, so the first
% call draws from the current second; the second call continues from where
% the first ended, with the clock mixed in again. Both match the core.
d = 2; M = 3; N = 40; e = 2;
for attempt = 1:5
  clear mixdraw
  second = floor(time());
  [x1, k1] = mixdraw(N, mu, sigma, p, e);
  [x2, k2] = mixdraw(N, mu, sigma, p, e);
  if floor(time()) == second
    break;
  end
end
[s1, c1, after_first] = core_draw(second, mu, sigma, p, d, M, N, 1, e);
same_bits(x1, s1); same_bits(k1, c1);
[s2, c2] = core_draw(bitxor(after_first, second), mu, sigma, p, d, M, N, 1, e);
same_bits(x2, s2); same_bits(k2, c2);

mixdraw('seed', 42);
seeded = mixdraw('state').state;
[x, k] = mixdraw(N, mu, sigma, p, e);
[s1, c1, after_seeded] = core_draw(seeded, mu, sigma, p, d, M, N, 1, e);
same_bits(x, s1); same_bits(k, c1);
saved = mixdraw('state');
assert(saved.state, after_seeded);
assert(saved.clock, false);

% The same seed gives the same stream in a fresh process.
mixdraw('seed', 42);
here = num2hex(mixdraw(7, mu, sigma, p)(:));
command = sprintf(['"%s" --no-gui --norc --no-history --quiet --eval ' ...
                   '"addpath(''%s''); mixdraw(''seed'', 42); ' ...
                   'disp(num2hex(mixdraw(7, %s, %s, %s)(:)))"'], ...
                  fullfile(OCTAVE_HOME(), 'bin', 'octave-cli'), getenv('MEX_DIR'), ...
                  as_code(mu), as_code(sigma), as_code(p));
[status, there] = system(command);
assert(status, 0, there);
assert(strtrim(there), strtrim(sprintf('%s\n', cellstr(here){:})));

% An unseeded call replays in a fresh process from the state 'laststate'
% gives, for either generator.
for generator = {'xorshift', 'philox'}
  mixdraw('generator', generator{1});
  mixdraw('seed', 'shuffle');
  here = num2hex(mixdraw(7, mu, sigma, p)(:));
  last = mixdraw('laststate');
  assert(last.generator, generator{1});
  command = sprintf(['"%s" --no-gui --norc --no-history --quiet --eval ' ...
                     '"addpath(''%s''); mixdraw(''seed'', struct(''state'', %s, ''clock'', false, ''generator'', ''%s'')); ' ...
                     'disp(num2hex(mixdraw(7, %s, %s, %s)(:)))"'], ...
                    fullfile(OCTAVE_HOME(), 'bin', 'octave-cli'), getenv('MEX_DIR'), ...
                    mat2str(last.state, 17), last.generator, as_code(mu), as_code(sigma), as_code(p));
  [status, there] = system(command);
  assert(status, 0, there);
  assert(strtrim(there), strtrim(sprintf('%s\n', cellstr(here){:})));
end
mixdraw('generator', 'xorshift');

% Errors carry identifiers; warnings too, and each can be turned off.
try
  mixdraw(1, zeros(3, 2));
catch err
  assert(err.identifier, 'mixdraw:muShape');
end
lastwarn('');
mixdraw(10, [0; 0], [1 2; 2 1]);
[text, id] = lastwarn();
assert(id, 'mixdraw:notPositiveDefinite');
assert(! isempty(strfind(text, 'component 1 of mixture 1')), text);
warning('off', 'mixdraw:unreachableComponent');
lastwarn('');
mixdraw(10, mu(:, :, 1:2), sigma(:, :, 1:2), [3 7]);
assert(isempty(lastwarn()));
warning('on', 'mixdraw:unreachableComponent');

printf('mixdraw in Octave: all checks passed\n');
