% Runs the documented Octave examples as a user would copy them, against the
% built modules:
%   README.md and docs/*.md   every ```matlab block, page by page; the blocks
%                             of one page run in order in one workspace,
%                             since later ones use earlier variables. A
%                             block right after a line "<!-- not run: WHY -->"
%                             is left out (WHY says what it needs: a lab
%                             PC's real port, say).
%   help texts                the lines from "Examples:" to the end of each
%                             module's help, where it has them.
% Every page and help text runs on a simulated port space (a zeroed 64 KiB
% file named by PORTIO_DEVICE), so that port examples never reach a real
% port. Lines calling addpath are skipped: the modules under test are on the
% path already. Every block must run without an error and without any
% warning (but for the triggers' timing warnings, which tell how loaded the
% machine running the tests is, not anything about the example), and an
% expression commented "% true" must give true.
% Last, mixdraw's own %! tests (the port modules' run in the package test,
% which installs their driver library).
1;

function blocks = page_blocks(page)
  text = fileread(page);
  % A block and, if any, the "not run" note on the line before it (named, so
  % that a note that is not there still has its place).
  found = regexp(text, '(?<note><!-- not run:[^\n]*-->\n)?```matlab\n(?<code>.*?)```', 'names');
  blocks = {found(cellfun(@isempty, {found.note})).code};
end

function block = help_examples(name)
  text = get_help_text(name);
  start = regexp(text, '\n *Examples:\n', 'end', 'once');
  block = '';
  if ! isempty(start)
    block = text(start + 1:end);
  end
end

% The code as it runs: addpath lines dropped, "expression  % true" asserted.
function code = runnable(code)
  lines = strsplit(code, "\n");
  lines = lines(cellfun(@isempty, regexp(lines, '^\s*addpath\(', 'once')));
  for i = 1:numel(lines)
    claim = regexp(lines{i}, '^\s*(.*?);?\s*%\s*true\s*$', 'tokens', 'once');
    if ! isempty(claim)
      lines{i} = sprintf('assert(%s);', claim{1});
    end
  end
  code = strjoin(lines, "\n");
end

% Runs one page's blocks in this function's workspace, shared by all of
% them; the names of its own variables end in an underscore to stay out of
% their way. Each page starts with the modules as loaded afresh and a port
% space of zeros.
function run_page(name_, blocks_)
  clear -global IO_LIB
  clear mixdraw
  port_space_ = lptSimulatedPorts();
  machine_timing_ = {'lptStrobe:lateWrite', 'lptStrobe:resetSuppressed', 'lptStrobe:notRealtime'};
  cellfun(@(id) warning('off', id), machine_timing_);
  unwind_protect
    for k_ = 1:numel(blocks_)
      code_ = runnable(blocks_{k_});
      lastwarn('');
      try
        eval(code_);
      catch err_
        error('%s, block %d failed: %s\n%s', name_, k_, err_.message, code_);
      end
      [text_, id_] = lastwarn();
      assert(isempty(text_), '%s, block %d warned (%s): %s\n%s', name_, k_, id_, text_, code_);
    end
  unwind_protect_cleanup
    clear lptStrobe               % no pulse of this page outlives it
    lptSimulatedPorts('off');
    cellfun(@(id) warning('on', id), machine_timing_);
  end_unwind_protect
end

root = getenv('DOCS_ROOT');
% octave-cli has no display: examples that plot render off screen through
% gnuplot, as the demo does, and Octave's note about that toolkit is no
% warning of the example's.
graphics_toolkit('gnuplot');
warning('off', 'Octave:gnuplot-graphics');
% lptSimulatedPorts, with the build tree's driver library in place of the
% installed package's.
addpath(fullfile(root, 'packaging', 'inst'));
addpath(fullfile(fileparts(mfilename('fullpath')), 'build_tree'));
pages = [{fullfile(root, 'README.md')}, ...
         cellfun(@(f) fullfile(root, 'docs', f), {dir(fullfile(root, 'docs', '*.md')).name}, 'UniformOutput', false)];
modules = {'mixdraw', 'lptStrobe', 'lptSense', 'lptHold', 'lptCheck'};
assert(all(cellfun(@(m) exist(m) == 3, modules)), 'the modules are not on the path');

ran = 0;
for k = 1:numel(pages)
  blocks = page_blocks(pages{k});
  [~, name] = fileparts(pages{k});
  run_page([name '.md'], blocks);
  ran += numel(blocks);
end
assert(ran >= 10, 'the documentation has lost its examples (%d blocks found)', ran);
for k = 1:numel(modules)
  example = help_examples(modules{k});
  if ! isempty(example)
    run_page(['help ' modules{k}], {example});
  end
end
assert(test('mixdraw', 'quiet'), 'the %%! tests of mixdraw.m fail');
printf('documentation: %d blocks of %d pages and the help examples ran\n', ran, numel(pages));
