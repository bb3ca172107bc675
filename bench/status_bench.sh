#!/usr/bin/env bash
# Whole-process time of `tevo-status summary` and `tevo-status artifact ID` against the
# sqlite3 shell running the same statements on the same database file, at 10,000 and
# 100,000 registry rows and execution rows. Runs alternate ours, theirs, ours, ...
# Goal: a ratio of at most 2.0 for each.
#   BUILD=build RUNS=31 bash bench/status_bench.sh
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN="$(cd "${BUILD:-$ROOT/build}" && pwd)/bin"
RUNS=${RUNS:-31}
source "$ROOT/bench/lib.sh"
command -v sqlite3 >/dev/null || { echo "sqlite3 shell not found" >&2; exit 1; }

scratch_env

SUMMARY_SQL="SELECT COUNT(*) FROM counters;
SELECT COUNT(*) FROM artifact_registry;
SELECT COUNT(*) FROM artifact_registry WHERE status != 'complete' AND status != 'archived';
SELECT timestamp FROM execution_log ORDER BY timestamp DESC LIMIT 1;
SELECT substr(MAX(updated_at), 1, 10) FROM artifact_registry WHERE type = 'journal';
SELECT substr(MAX(updated_at), 1, 10) FROM artifact_registry WHERE type = 'snapshot';"

artifact_sql() {
  echo "SELECT id, type, status, title, file_path, slots_total, slots_filled, agent_id, session_id, created_at,
updated_at FROM artifact_registry WHERE id = '$1';"
}

# fill N: N registry rows (types, statuses and times spread out) and N execution rows
fill() {
  rm -rf "$XDG_STATE_HOME"
  "$BIN/tevo-status" summary >/dev/null  # creates and migrates the database
  sqlite3 "$DB" "
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $1)
INSERT INTO artifact_registry (id, type, status, title, file_path, agent_id, session_id, created_at, updated_at)
SELECT printf('ART-%06d', i),
       CASE i % 4 WHEN 0 THEN 'journal' WHEN 1 THEN 'snapshot' WHEN 2 THEN 'WO' ELSE 'AR' END,
       CASE i % 3 WHEN 0 THEN 'complete' WHEN 1 THEN 'created' ELSE 'archived' END,
       'Title ' || i, 'docs/art-' || i || '.md', 'agent-' || (i % 7), 'session-' || (i % 97),
       datetime('2025-01-01', '+' || (i % 50000) || ' minutes'), datetime('2025-01-01', '+' || (i * 7 % 90000) || ' minutes')
FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $1)
INSERT INTO execution_log (tool, command, args, exit_code, duration_ms, session_id, timestamp)
SELECT 'dalm-init', 'wo', '[]', i % 2, i % 1000, 'session-' || (i % 97), datetime('2025-01-01', '+' || (i * 13 % 99991) || ' minutes')
FROM n;
INSERT INTO counters (id, agent_id, date, seq) VALUES ('cc_250101', 'cc', '250101', 3);"
}

# alternate LABEL OURS_CMD THEIRS_SQL: RUNS pairs, ours then theirs, medians and their ratio
alternate() {
  local label=$1 ours_cmd=$2 theirs_sql=$3 ours=() theirs=() s e i
  for ((i = 0; i < RUNS; i++)); do
    s=$EPOCHREALTIME; eval "$ours_cmd" >/dev/null 2>&1; e=$EPOCHREALTIME
    ours+=("$(awk -v s="$s" -v e="$e" 'BEGIN { printf "%.3f", (e - s) * 1000 }')")
    s=$EPOCHREALTIME; sqlite3 "$DB" "$theirs_sql" >/dev/null 2>&1; e=$EPOCHREALTIME
    theirs+=("$(awk -v s="$s" -v e="$e" 'BEGIN { printf "%.3f", (e - s) * 1000 }')")
  done
  local mo mt
  mo=$(printf '%s\n' "${ours[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  mt=$(printf '%s\n' "${theirs[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  echo "$label: ${mo} ms; sqlite3 shell, same statements: ${mt} ms (medians of $RUNS, alternating)"
  echo "  ratio: $(ratio "$mo" "$mt") (goal: at most 2.0)"
}

for rows in 10000 100000; do
  fill "$rows"
  echo "== $rows registry rows, $rows execution rows"
  id=$(printf 'ART-%06d' $((rows / 2)))
  alternate "tevo-status summary" "\"$BIN/tevo-status\" summary" "$SUMMARY_SQL"
  alternate "tevo-status artifact $id" "\"$BIN/tevo-status\" artifact $id" "$(artifact_sql "$id")"
done
