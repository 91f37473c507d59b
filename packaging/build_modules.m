function build_modules(output_folder)
%BUILD_MODULES  Build mixdraw, lptStrobe, lptSense, lptHold and lptClock with this host's mex.
%
%   build_modules(FOLDER) compiles the modules from this source tree with the
%   mex command of the running host (MATLAB or Octave) into FOLDER, created if
%   needed, and puts each module's help file beside it. Add FOLDER to the path
%   to use them:
%
%       addpath('packaging')
%       build_modules('mex')
%       addpath('mex')
%
%   The flags keep the numbers exact: C++17, and no floating-point
%   contraction (-ffp-contract=off for GCC and Clang; /fp:precise for MSVC,
%   which never contracts under it).
%
%   Each module is an entry file (a source that defines mexFunction) linked
%   with the sources it needs: the source beside each header it includes,
%   directly or through other headers and sources (#include "path/from/root.h").
%   It is named after the entry without "_entry"; sources added to a folder
%   are picked up without a list, and no module carries another's code.

root = fileparts(fileparts(mfilename('fullpath')));
if ~exist(output_folder, 'dir')
  mkdir(output_folder);
end
output_folder = absolute_path(output_folder);
for folder = {'sampler', 'port'}
  listing = dir(fullfile(root, folder{1}, '*.cpp'));
  for entry = strcat(folder{1}, '/', {listing.name})
    if defines_mex_function(fullfile(root, entry{1}))
      [~, name] = fileparts(entry{1});
      name = regexprep(name, '_entry$', '');
      build_module(name, fullfile(root, sources_needed(root, entry{1})), root, output_folder);
      copyfile(fullfile(root, folder{1}, [name '.m']), output_folder);
    end
  end
end
end

function build_module(name, sources, root, output_folder)
common = {['-I' root], sources{:}};
if exist('OCTAVE_VERSION', 'builtin')
  % Octave's mex passes the flags in CXXFLAGS on to the compiler. Objects
  % are written to the current folder, so the build runs in a scratch one.
  previous_flags = getenv('CXXFLAGS');
  previous_folder = pwd;
  scratch = tempname;
  mkdir(scratch);
  restore = onCleanup(@() leave_scratch(previous_folder, previous_flags, scratch));
  setenv('CXXFLAGS', [strtrim(mkoctfile('-p', 'CXXFLAGS')) ' -std=c++17 -ffp-contract=off']);
  cd(scratch);
  link_flags = octave_link_flags(root);
  mex('-o', fullfile(output_folder, [name '.mex']), common{:}, link_flags{:});
else
  compiler = mex.getCompilerConfigurations('C++', 'Selected');
  if strncmpi(compiler.ShortName, 'MSVC', 4)
    flags = {'COMPFLAGS=$COMPFLAGS /std:c++17 /fp:precise'};
  else
    flags = {'CXXFLAGS=$CXXFLAGS -std=c++17 -ffp-contract=off'};
  end
  if ispc
    flags{end + 1} = '-lwinmm';  % the timer resolution of pending pulses
  elseif isunix && ~ismac
    flags{end + 1} = '-ldl';
  end
  mex('-R2018a', '-outdir', output_folder, '-output', name, flags{:}, common{:});
end
end

function flags = octave_link_flags(root)
if ispc
  flags = {'-lwinmm'};
elseif ismac
  flags = {};
else
  % Only mexFunction is exported, so modules loaded side by side never
  % interpose each other's helpers.
  flags = {'-Wl,-Bsymbolic', ['-Wl,--version-script=' fullfile(root, 'cmake', 'mex_exports.map')], ...
           '-pthread', '-ldl'};
end
end

function leave_scratch(previous_folder, previous_flags, scratch)
cd(previous_folder);
setenv('CXXFLAGS', previous_flags);
rmdir(scratch, 's');
end

function sources = sources_needed(root, entry)
% The entry and every source reached from it through #include "...", a
% header leading to the source beside it; paths from the root.
sources = {};
followed = {};
pending = {entry};
while ~isempty(pending)
  file = pending{end};
  pending(end) = [];
  if any(strcmp(followed, file))
    continue;
  end
  followed{end + 1} = file;
  if strcmp(file(end - 3:end), '.cpp')
    sources{end + 1} = file;
  end
  included = regexp(fileread(fullfile(root, file)), '#include "([^"]+)"', 'tokens');
  for i = 1:numel(included)
    header = included{i}{1};
    beside = [header(1:end - 2) '.cpp'];
    candidates = {header, beside};
    pending = [pending, candidates(cellfun(@(f) exist(fullfile(root, f), 'file') == 2, candidates))];
  end
end
end

function found = defines_mex_function(path)
found = ~isempty(strfind(fileread(path), 'mexFunction'));
end

function path = absolute_path(folder)
previous_folder = cd(folder);
path = pwd;
cd(previous_folder);
end
