# Stock documents: a journal and a snapshot from each of the two stock data file forms,
# a flat price record and a collect-daily document of many stocks.
export TEVO_TEMPLATES_DIR="$ROOT/examples/templates"
stock_data="$ROOT/examples/stock"
show "$BIN/kivo-journal" --explain --ticker 005930 --data-file "$stock_data/samsung.json"
show "$BIN/kivo-journal" --ticker 005930 --data-file "$stock_data/samsung.json"
show "$BIN/kivo-journal" --json --ticker 000660 --type decision --data-file "$stock_data/collect-daily.json"
show "$BIN/kivo-snapshot" --ticker 005930 --data-file "$stock_data/collect-daily.json"
show "$BIN/kivo-snapshot" --ticker 005930 --data-file "$stock_data/samsung.json"
show "$BIN/kivo-snapshot" --ticker 005930 --data-file "$stock_data/samsung.json" --dry-run
ALLOW_FAIL=1 show "$BIN/kivo-journal" --ticker 999999 --data-file "$stock_data/collect-daily.json"
show cat Stock/journal/decision_SK하이닉스/journal-decision-002_000660.md
show cat Stock/snapshot/snapshot-deep-001_005930.md
if [ ! -f Stock/journal/decision_삼성전자/journal-decision-001_005930.md ] \
  || [ ! -f Stock/snapshot/snapshot-deep-002_005930.md ] \
  || ! grep -q '^# Journal 002: SK하이닉스 (000660)$' Stock/journal/decision_SK하이닉스/journal-decision-002_000660.md \
  || ! grep -q '| 71000 | 71300 | 71800 | 70600 | -300 | -0.42 |' Stock/snapshot/snapshot-deep-001_005930.md; then
  echo "demo: the stock documents are not as expected"
  FAILED=1
fi
unset TEVO_TEMPLATES_DIR stock_data
