% Saved states across processes: a state saved here, restored in a fresh
% Octave, then switched to either generator draws what it draws here, for
% every pair of generators; states saved by mixlpt 0.1.0 and 0.2.0
% (tests/sampler/fixtures, saved by those releases' builds with the draw each
% restore gave) restore as they did, and the parts they lack have their
% documented values. No draw is constant and no two states share a stream.
1;

mu = cat(3, [0; 0], [10; 10]); sigma = cat(3, eye(2), [2 0.5; 0.5 1]); p = reshape([0.4 0.6], 1, 1, 2);
generators = {'xorshift', 'philox'};

function text = drawn(mu, sigma, p)
  [x, k] = mixdraw(6, mu, sigma, p);
  text = strjoin(cellstr(num2hex([x(:); k(:)]))', ',');
end

% In a fresh Octave: each state restored, then each generator chosen, and
% what it draws; one line per (state, generator), states first.
function lines = drawn_elsewhere(saved, mu, sigma, p)
  file = [tempname() '.txt'];
  save('-text', file, 'saved', 'mu', 'sigma', 'p');
  code = ['addpath(getenv(''MEX_DIR'')); load(''' file '''); ' ...
          'for i = 1:numel(saved), for g = {''xorshift'', ''philox''}, clear mixdraw; ' ...
          'mixdraw(''seed'', saved{i}); mixdraw(''generator'', g{1}); [x, k] = mixdraw(6, mu, sigma, p); ' ...
          'printf(''%s\n'', strjoin(cellstr(num2hex([x(:); k(:)]))'', '','')); end, end'];
  [status, out] = system(sprintf('"%s" --no-gui --norc --no-history --quiet --eval "%s"', ...
                                 fullfile(OCTAVE_HOME(), 'bin', 'octave-cli'), code));
  delete(file);
  assert(status, 0, out);
  lines = strsplit(strtrim(out), "\n");
  assert(numel(lines), 2 * numel(saved), out);
end

function check_not_constant(text, what)
  values = hex2num(strsplit(text, ','));
  assert(numel(unique(values(1:12))) > 1, '%s draws a constant stream', what);
end

% States saved now, each with what choosing each generator draws here.
saved = {}; expected = {}; names = {};
for a = generators
  for how = {'seeded', 'laststate', 'substream'}
    clear mixdraw
    mixdraw('generator', a{1});
    switch how{1}
      case 'seeded'
        mixdraw('seed', 17); mixdraw(5, mu, sigma, p);
        state = mixdraw('state');
      case 'substream'
        mixdraw('generator', 'philox'); mixdraw('seed', 17, 'substream', 9); mixdraw('generator', a{1});
        mixdraw(5, mu, sigma, p);
        state = mixdraw('state');
      case 'laststate'
        mixdraw(5, mu, sigma, p);
        state = mixdraw('laststate');
    end
    % The first generator goes on from the saved state without a restore
    % (but for 'laststate', whose draw lies behind), the second restores it.
    for b = 1:2
      if b == 2 || strcmp(how{1}, 'laststate')
        mixdraw('seed', state);
      end
      mixdraw('generator', generators{b});
      expected{end+1} = drawn(mu, sigma, p);
    end
    saved{end+1} = state;
    names{end+1} = sprintf('%s state saved %s', a{1}, how{1});
  end
end

% Fixtures: the saved generator draws what the release drew; the other
% generator draws the documented stand-in for the part the state lacks.
for release = {'0.1.0', '0.2.0'}
  fixture = load(fullfile(fileparts(mfilename('fullpath')), 'fixtures', ['saved_states_' release{1} '.txt']));
  for i = 1:numel(fixture.saved)
    old = fixture.saved{i};
    assert(! isfield(old, 'xorshift') && ! isfield(old, 'philox'));
    philox = isfield(old, 'generator') && strcmp(old.generator, 'philox');
    clear mixdraw
    if philox  % the xorshift state of seed key1 XOR key2
      warning('off', 'mixdraw:seedNotDisjoint', 'local');
      mixdraw('seed', double(bitxor(uint32(old.state(1)), uint32(old.state(2)))));
      xorshift_expected = drawn(fixture.mu, fixture.sigma, fixture.p);
      philox_expected = strjoin(cellstr(fixture.expected{i})', ',');
    else  % the Philox key [X 1] at position 0
      mixdraw('seed', struct('state', [old.state 1 0 0], 'clock', false, 'generator', 'philox'));
      philox_expected = drawn(fixture.mu, fixture.sigma, fixture.p);
      xorshift_expected = strjoin(cellstr(fixture.expected{i})', ',');
    end
    saved{end+1} = old;
    expected(end+1:end+2) = {xorshift_expected, philox_expected};
    names{end+1} = sprintf('%s saved by %s', fixture.names{i}, release{1});
  end
end
assert(isequal(mu, fixture.mu) && isequal(sigma, fixture.sigma) && isequal(p, fixture.p));

lines = drawn_elsewhere(saved, mu, sigma, p);
for i = 1:numel(saved)
  for g = 1:2
    what = sprintf('%s, restored in a fresh Octave, then %s', names{i}, generators{g});
    assert(lines{2 * (i - 1) + g}, expected{2 * (i - 1) + g}, what);
    check_not_constant(lines{2 * (i - 1) + g}, what);
  end
end
% No two states share a Philox stream (the seeded ones share a seed's key,
% but not its position).
philox_draws = lines(2:2:end);
assert(numel(unique(philox_draws)), numel(philox_draws), 'two saved states draw the same Philox stream');

printf('saved states: %d states, each restored and switched to both generators in a fresh Octave\n', numel(saved));
