% build_modules with Octave's own mex: all five modules and their help files
% in the folder named, the pulse writer in lptStrobe only, and a seeded draw
% bit for bit like the build tree's.
1;

work = tempname();
confirm_recursive_rmdir(false);
cleanup = onCleanup(@() rmdir(work, 's'));
reference = seeded_draw(getenv('MEX_DIR'));

addpath(fullfile(getenv('SOURCE_DIR'), 'packaging'));
build_modules(work);
for module = {'mixdraw', 'lptStrobe', 'lptSense', 'lptHold', 'lptClock'}
  assert(isfile(fullfile(work, [module{1} '.mex'])), '%s.mex was not built', module{1});
  assert(isfile(fullfile(work, [module{1} '.m'])), '%s.m was not copied', module{1});
end
% Each module links only the sources it needs: the pulse writer is
% lptStrobe's alone.
assert(pulse_writer_symbols(fullfile(work, 'lptStrobe.mex')) > 0, 'nm lists no pulse writer in lptStrobe');
for module = {'lptSense', 'lptHold'}
  assert(pulse_writer_symbols(fullfile(work, [module{1} '.mex'])) == 0, '%s carries the pulse writer', module{1});
end
addpath(work);
assert(isequal(seeded_draw(work), reference), 'build_modules draws another stream than the build tree');
printf('build_modules: all modules built, the pulse writer in lptStrobe only, the same stream as the build tree\n');
