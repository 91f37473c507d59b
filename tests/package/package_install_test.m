% The Octave package as a user meets it: the tarball from make_dist.sh, pkg
% install into a scratch prefix (never the user's own package lists), load,
% a seeded stream bit for bit against the build tree's mixdraw, a write and a
% read through the installed driver library on a file-backed port space,
% pkg test, and uninstall leaving nothing behind.
1;

work = tempname();
mkdir(work);
confirm_recursive_rmdir(false);
cleanup = onCleanup(@() rmdir(work, 's'));
cd(work);  % pkg test writes its log to the current folder

[status, tarball] = system(sprintf('"%s/packaging/make_dist.sh" "%s"', getenv('SOURCE_DIR'), work));
assert(status, 0, tarball);
tarball = strtrim(tarball);
version = strtrim(fileread(fullfile(getenv('SOURCE_DIR'), 'VERSION')));
assert(tarball, fullfile(work, ['mixlpt-' version '.tar.gz']));

reference = seeded_draw(getenv('MEX_DIR'));

prefix = fullfile(work, 'packages');
pkg('prefix', prefix, prefix);
pkg('local_list', fullfile(work, 'local_list'));
pkg('global_list', fullfile(work, 'global_list'));
pkg('install', '-local', tarball);
pkg('load', 'mixlpt');
installed = pkg('list', 'mixlpt');
assert(numel(installed), 1);
assert(installed{1}.version, version);
arch_folder = fileparts(lptDriverLibrary());
assert(strncmp(arch_folder, prefix, numel(prefix)), 'the package went to %s', arch_folder);
% The guides the help texts point to.
for guide = {'mixdraw.md', 'triggers.md', 'driver-library.md'}
  assert(exist(fullfile(installed{1}.dir, 'doc', guide{1}), 'file') == 2, 'no doc/%s in the package', guide{1});
end

% The package's modules come first on the path, ahead of the build tree's.
assert(isequal(seeded_draw(arch_folder), reference), 'the package draws another stream than the build tree');

port_space = fullfile(work, 'ports');
fid = fopen(port_space, 'w'); fwrite(fid, zeros(65536, 1, 'uint8')); fclose(fid);
setenv('PORTIO_DEVICE', port_space);
global IO_LIB
IO_LIB = lptDriverLibrary();
for module = {'lptHold', 'lptSense', 'lptStrobe', 'lptClock'}
  assert(fileparts(which(module{1})), arch_folder);
end
lptHold(888, 171);
fid = fopen(port_space, 'r+');
fseek(fid, 888, 'bof'); assert(fread(fid, 1, 'uint8'), 171);
fseek(fid, 889, 'bof'); fwrite(fid, 66, 'uint8'); fclose(fid);
assert(lptSense(889), 66);
% lptTimingReport is installed with the package and reads its lptStrobe's record.
assert(strncmp(which('lptTimingReport'), prefix, numel(prefix)), 'lptTimingReport is not installed');
lptStrobe(888, 5, 1);
pause(0.1);
report = lptTimingReport();
assert([report.counts.pulses report.counts.resetsWritten], [1 1]);
% lptClock reads the record's clock.
assert(report.pulses.resetS <= lptClock());
unsetenv('PORTIO_DEVICE');
clear -global IO_LIB

% The pulse writer is lptStrobe's alone.
assert(pulse_writer_symbols(fullfile(arch_folder, 'lptStrobe.mex')) > 0, 'nm lists no pulse writer in lptStrobe');
for module = {'lptSense', 'lptHold'}
  assert(pulse_writer_symbols(fullfile(arch_folder, [module{1} '.mex'])) == 0, '%s carries the pulse writer', module{1});
end

% The simulation ends with clear all and with the session, in a fresh
% Octave with this package: PORTIO_DEVICE as before, the port space deleted.
setenv('PORTIO_DEVICE', '/device/before');
for ending = {'clear all', 'exit'}
  script = fullfile(work, 'simulation.m');
  fid = fopen(script, 'w');
  fputs(fid, strjoin({sprintf('pkg(''local_list'', ''%s''); pkg(''global_list'', ''%s''); pkg load mixlpt', ...
                              fullfile(work, 'local_list'), fullfile(work, 'global_list')), ...
                      'lptSimulatedPorts(); ans = 1; lptHold(888, 3);', ...
                      'printf(''space %s\n'', getenv(''PORTIO_DEVICE''));', ...
                      ending{1}, ...
                      'printf(''device %s, IO_LIB global %d\n'', getenv(''PORTIO_DEVICE''), any(strcmp(who(''global''), ''IO_LIB'')));'}, ...
                     "\n"));
  fclose(fid);
  [status, output] = system(sprintf('"%s" --no-gui --norc --no-history --quiet "%s" 2>&1', ...
                                    fullfile(OCTAVE_HOME, 'bin', 'octave-cli'), script));
  assert(status == 0, output);
  space = regexp(output, 'space (\S+)', 'tokens', 'once');
  assert(! isempty(space) && ! strcmp(space{1}, '/device/before'), output);
  assert(exist(space{1}, 'file') == 0, '%s left the port space behind', ending{1});
  if strcmp(ending{1}, 'clear all')
    assert(! isempty(strfind(output, 'device /device/before, IO_LIB global 0')), output);
  end
end
unsetenv('PORTIO_DEVICE');

report = evalc('pkg test mixlpt');
failures = str2double([regexp(report, '^\s*FAIL\s+(\d+)', 'tokens', 'lineanchors'){:}]);
passes = str2double([regexp(report, '^\s*PASS\s+(\d+)', 'tokens', 'lineanchors'){:}]);
if isempty(failures) || any(failures != 0) || ! (passes > 0)
  error('pkg test:\n%s\n%s', report, fileread(fullfile(work, 'fntests.log')));
end

pkg('uninstall', '-local', 'mixlpt');
assert(isempty(pkg('list', 'mixlpt')));
assert(exist('lptDriverLibrary'), 0);
leftovers = dir(prefix);
assert(all(ismember({leftovers.name}, {'.', '..'})), 'uninstall left %s', strjoin({leftovers.name}, ' '));

printf('mixlpt package: installed, tested and removed\n');
