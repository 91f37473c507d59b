% Every raise path of mixdraw carries its identifier: each call of the table
% raises exactly the identifier beside it, and the table walks every
% identifier that help mixdraw lists, the errors and each warning made an
% error (warning('error', id), as scripts do). Memory that runs out, for an
% output or for the draw's factors, is walked in a child Octave with a memory
% limit; every other allocation that can fail is walked on the substitute
% host (mixdraw_raise_paths_test.cpp).
1;

% What `call` raised, from a freshly loaded module, with warning `id` made an
% error and every other warning off.
function raised = identifier_raised(call, id)
  clear mixdraw
  saved = warning();
  warning('off', 'all');
  warning('error', id);
  raised = '(no error)';
  try
    call();
  catch err
    raised = err.identifier;
  end_try_catch
  warning(saved);
end

function three_outputs()
  [x, k, z] = mixdraw(1);
end

function seeded_then(seed, call)
  mixdraw('seed', seed);
  call();
end

% Runs `code` in a child Octave limited to 8 GiB of address space (well
% above what it starts with, well below the 16 GiB asked for) and raises what
% it raised there, with its identifier. (The address sanitizer's runtime,
% preloaded into Octave, reserves more address space than that: it is told
% to refuse blocks above 8 GiB instead.)
function in_limited_memory(code)
  if isempty(strfind(getenv('LD_PRELOAD'), 'asan'))
    limit = 'ulimit -v 8388608;';
  else
    limit = 'ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1:max_allocation_size_mb=8192';
  end
  script = sprintf('addpath(getenv(''MEX_DIR'')); try, %s; catch err, disp(err.identifier); end', code);
  [status, out] = system(sprintf('%s "%s" --no-gui --norc --no-history --quiet --eval "%s"', limit, ...
                                 fullfile(OCTAVE_HOME(), 'bin', 'octave-cli'), script));
  assert(status, 0, out);
  rethrow(struct('message', ['in a child Octave: ' out], 'identifier', strtrim(out)));
end

mu = cat(3, [0; 0], [4; 4]);
sigma = cat(3, eye(2), eye(2));
last_philox_position = struct('generator', 'philox', 'state', [1 0 2^32-1 2^32-1], 'clock', false);
cases = {
  'mixdraw:muShape',              @() mixdraw(1, zeros(3, 2))
  'mixdraw:sigmaShape',           @() mixdraw(1, [0; 0], zeros(2, 3))
  'mixdraw:pShape',               @() mixdraw(1, mu, sigma, [0.2 0.3 0.5])
  'mixdraw:muClass',              @() mixdraw(1, single([0; 0]))
  'mixdraw:sigmaClass',           @() mixdraw(1, [0; 0], 'a')
  'mixdraw:pClass',               @() mixdraw(1, mu, sigma, int8([1 1]))
  'mixdraw:countClass',           @() mixdraw([1 2])
  'mixdraw:extraSizeClass',       @() mixdraw(1, 0, 1, 1, [])
  'mixdraw:tooLarge',             @() mixdraw(Inf)
  'mixdraw:outputCount',          @three_outputs
  'mixdraw:streamExhausted',      @() seeded_then(last_philox_position, @() mixdraw(1))
  'mixdraw:usage',                @() mixdraw('seed', -1)
  'mixdraw:usage',                @() mixdraw('laststate', 1)
  'mixdraw:zeroSeed',             @() mixdraw('seed', 0)
  'mixdraw:savedState',           @() mixdraw('seed', struct('state', 1, 'clock', 2))
  'mixdraw:substreamUsage',       @() mixdraw('seed', 1, 'substream', 0)
  'mixdraw:generatorUsage',       @() mixdraw('generator', 'mersenne')
  'mixdraw:threadsUsage',         @() mixdraw('threads', 0)
  'mixdraw:unknownControl',       @() mixdraw('sede')
  'mixdraw:outOfMemory',          @() in_limited_memory('mixdraw(2^30 - 1, [0; 0])')
  'mixdraw:outOfMemory',          @() in_limited_memory('mixdraw(1, zeros(46000, 1), [0; ones(45999, 1)])')
  % warnings made errors
  'mixdraw:shapeReceived',        @() mixdraw(1, zeros(3, 2))
  'mixdraw:nonFiniteMean',        @() mixdraw(10, [NaN; 0])
  'mixdraw:asymmetricSigma',      @() mixdraw(10, [0; 0], [1 0; 0.8 1])
  'mixdraw:notPositiveDefinite',  @() mixdraw(10, [0; 0], [1 2; 2 1])
  'mixdraw:weightsOmitted',       @() mixdraw(10, mu, sigma)
  'mixdraw:invalidWeight',        @() mixdraw(10, mu, sigma, [-0.5 1.5])
  'mixdraw:weightsNotNormalised', @() mixdraw(10, mu, sigma, [0.1 0.1])
  'mixdraw:unreachableComponent', @() mixdraw(10, mu, sigma, [3 7])
  'mixdraw:extraBlocks',          @() mixdraw(10, mu, cat(3, sigma, eye(2)), [0.3 0.7])
  'mixdraw:streamRepeats',        @() seeded_then(struct('state', 34504, 'clock', false), @() mixdraw(289))
  'mixdraw:streamOverlap',        @() seeded_then(1, @() mixdraw(4194305, zeros(0, 1)))
  'mixdraw:seedNotDisjoint',      @() mixdraw('seed', 2000)
};

listed = unique(regexp(get_help_text('mixdraw'), 'mixdraw:[a-z][A-Za-z]+', 'match'));
assert(unique(cases(:, 1)), listed(:));
for i = 1:rows(cases)
  raised = identifier_raised(cases{i, 2}, cases{i, 1});
  assert(strcmp(raised, cases{i, 1}), '%s raised %s, not %s', func2str(cases{i, 2}), raised, cases{i, 1});
end
clear mixdraw
