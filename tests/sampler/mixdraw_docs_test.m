% Runs mixdraw's documented examples as a user would copy them, against the
% built module:
%   README.md     every ```matlab block between the lines
%                 "<!-- mixdraw: begin -->" and "<!-- mixdraw: end -->"
%                 (blocks elsewhere install packages or need IO_LIB for the
%                 port modules; give a section the same markers to have its
%                 blocks run by a test like this one);
%   help mixdraw  the lines from "Examples:" to the end of the help text.
% The blocks run in order in one workspace, since later ones use earlier
% variables. Lines calling addpath are skipped: the module under test is
% on the path already, and the README's relative path could put another
% build in front of it. Every block must run without an error and without
% any warning, and an expression commented "% true" must give true.
% Last, the help file's own %! tests.
1;

function blocks = readme_blocks(readme)
  section = regexp(fileread(readme), '<!-- mixdraw: begin -->(.*)<!-- mixdraw: end -->', 'tokens', 'once');
  assert(! isempty(section), '%s has no mixdraw section markers', readme);
  blocks = regexp(section{1}, '```matlab\n(.*?)```', 'tokens');
  blocks = cellfun(@(b) b{1}, blocks, 'UniformOutput', false);
end

function block = help_examples()
  text = get_help_text('mixdraw');
  start = regexp(text, '\n *Examples:\n', 'end', 'once');
  assert(! isempty(start), 'help mixdraw has no Examples section');
  block = text(start + 1:end);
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

% Runs the blocks in this function's workspace, shared by all of them; the
% names of its own variables end in an underscore to stay out of their way.
function run_examples(names_, blocks_)
  for k_ = 1:numel(blocks_)
    code_ = runnable(blocks_{k_});
    lastwarn('');
    try
      eval(code_);
    catch err_
      error('%s failed: %s\n%s', names_{k_}, err_.message, code_);
    end
    [text_, id_] = lastwarn();
    assert(isempty(text_), '%s warned (%s): %s\n%s', names_{k_}, id_, text_, code_);
  end
end

assert(exist('mixdraw') == 3, 'mixdraw.mex is not on the path');
readme = readme_blocks(getenv('MIXDRAW_README'));
assert(numel(readme) >= 2, 'the README''s mixdraw section has lost its examples');
names = [arrayfun(@(k) sprintf('README mixdraw block %d', k), 1:numel(readme), 'UniformOutput', false), ...
         {'help mixdraw examples'}];
run_examples(names, [readme, {help_examples()}]);

assert(test('mixdraw', 'quiet'), 'the %%! tests of mixdraw.m fail');
printf('mixdraw documentation: %d README blocks and the help examples ran\n', numel(readme));
