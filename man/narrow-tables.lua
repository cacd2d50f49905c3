-- Tables of the format pages within a man page's 80 columns: pandoc gives
-- every table the whole line, which tbl cannot fit beside its indent.
function Table(t)
  for i, spec in ipairs(t.colspecs) do
    t.colspecs[i] = {spec[1], 0.8 / #t.colspecs}
  end
  return t
end
