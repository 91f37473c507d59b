% expect_rows(address, expected): lptCheck(address)'s rows, printed into
% the log, give what `expected` says: per row {item, result, text}, where
% the row's detail or fix contains text (any, when text is empty).
function expect_rows(address, expected)
  found = lptCheck(address);
  printf('%s', evalc('lptCheck(address)'));
  for e = 1:rows(expected)
    [item, result, text] = expected{e, :};
    row = found(strcmp({found.item}, item));
    assert(numel(row) == 1, 'no row %s', item);
    assert(strcmp(row.result, result), 'row %s is %s, not %s: %s', item, row.result, result, row.detail);
    assert(isempty(text) || ~isempty(strfind([row.detail ' ' row.fix], text)), 'row %s does not say "%s": %s; %s', item, text, ...
           row.detail, row.fix);
  end
  fflush(stdout);
end
