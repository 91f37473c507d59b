% Seeds for studies: seeding the xorshift stream above the disjoint range
% warns once a session (a fresh session after clear mixdraw), Philox seeds
% never; unseeded Philox processes started together draw different streams,
% and each replays from its 'laststate'.
1;

% Each row: the generator, the seeds given in turn in a fresh session, and
% which of them warns mixdraw:seedNotDisjoint (0: none).
cases = {'xorshift', [1015 1 1016 1017 5000], 3;
         'xorshift', [4294967295 1016], 1;
         'xorshift', 1:10000, 1016;
         'philox', [1016 5000 4294967295], 0};
for r = 1:rows(cases)
  clear mixdraw
  mixdraw('generator', cases{r, 1});
  seeds = cases{r, 2};
  warned = zeros(1, 0);
  for i = 1:numel(seeds)
    lastwarn('');
    mixdraw('seed', seeds(i));
    [text, id] = lastwarn();
    if strcmp(id, 'mixdraw:seedNotDisjoint')
      warned(end+1) = i;
      assert(! isempty(strfind(text, sprintf('seed %d lies above 1 to 1015', seeds(i)))), text);
      assert(! isempty(strfind(text, 'mixdraw(''seed'', s, ''substream'', j)')), text);
    else
      assert(isempty(id), id);
    end
  end
  expected = setdiff(cases{r, 3}, 0);  % 1 x 0 for none
  assert(isequal(warned, expected), 'row %d: warned at seeds %s', r, mat2str(seeds(warned)));
end
mixdraw('generator', 'xorshift');

% Two unseeded Philox processes started at once.
octave = fullfile(OCTAVE_HOME(), 'bin', 'octave-cli');
files = {[tempname() '.txt'], [tempname() '.txt']};
code = ['addpath(getenv(''MEX_DIR'')); mixdraw(''generator'', ''philox''); x = mixdraw(8); ' ...
        'last = mixdraw(''laststate''); save(''-text'', ''%s'', ''x'', ''last'');'];
command = sprintf('"%s" --no-gui --norc --no-history --quiet --eval "%s" & ', octave, sprintf(code, files{1}));
command = [command sprintf('"%s" --no-gui --norc --no-history --quiet --eval "%s"; wait', octave, sprintf(code, files{2}))];
[status, out] = system(command);
assert(status, 0, out);
one = load(files{1}); two = load(files{2});
delete(files{1}); delete(files{2});
assert(! isequal(one.x, two.x), 'two unseeded Philox processes drew the same stream');
assert(! isequal(one.last.philox(1:2), two.last.philox(1:2)));
for run = {one, two}
  mixdraw('seed', run{1}.last);
  assert(isequal(mixdraw(8), run{1}.x), 'laststate does not replay an unseeded Philox process');
end
mixdraw('generator', 'xorshift');
mixdraw('seed', 'shuffle');
printf('mixdraw seeds for studies: all checks passed\n');
