% pkg_test_passes(): runs pkg test mixlpt in the current folder, where it
% writes its log, and fails with its report and that log unless it ran tests
% and all of them passed.
function pkg_test_passes()
  report = evalc('pkg test mixlpt');
  failures = str2double([regexp(report, '^\s*FAIL\s+(\d+)', 'tokens', 'lineanchors'){:}]);
  passes = str2double([regexp(report, '^\s*PASS\s+(\d+)', 'tokens', 'lineanchors'){:}]);
  if isempty(failures) || any(failures != 0) || ! (passes > 0)
    error('pkg test:\n%s\n%s', report, fileread('fntests.log'));
  end
end
