#!/usr/bin/env bash
# Whole-process time of `kivo-journal` (a flat data file, a new numbered journal each run)
# against the sqlite3 shell doing the one-row counter upsert on the same database file.
# The two are timed alternately, run by run, so that both see the same machine load.
# Goal: a ratio of medians of at most 2.0.
#   BUILD=build RUNS=51 bash bench/stock_bench.sh
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN="$(cd "${BUILD:-$ROOT/build}" && pwd)/bin"
RUNS=${RUNS:-51}
source "$ROOT/bench/lib.sh"
command -v sqlite3 >/dev/null || { echo "sqlite3 shell not found" >&2; exit 1; }

scratch_env
export TEVO_TEMPLATES_DIR="$ROOT/examples/templates" TEVO_OUTPUT_DIR="$SCRATCH/outputs"
DATA="$ROOT/examples/stock/samsung.json"
"$BIN/kivo-journal" --ticker 000000 --name warmup >/dev/null  # creates and migrates the database

upsert() {  # the counter step of the programs, by the sqlite3 shell
  sqlite3 "$DB" "PRAGMA busy_timeout = 5000; PRAGMA journal_mode = WAL; BEGIN IMMEDIATE;
INSERT INTO counters (id, agent_id, date, seq, updated_at) VALUES ('bench_000000', 'bench', '000000', 1, datetime('now'))
ON CONFLICT(id) DO UPDATE SET seq = seq + 1, updated_at = datetime('now') RETURNING seq; COMMIT;"
}

elapsed_ms() {  # elapsed_ms CMD...: one run's wall time in ms (output discarded)
  local start end
  start=$EPOCHREALTIME
  "$@" >/dev/null 2>&1
  end=$EPOCHREALTIME
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", (e - s) * 1000 }'
}

median() { sort -n | awk '{a[NR]=$1} END {m = (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2; printf "%.3f\n", m}'; }

ours=() theirs=()
for ((i = 0; i < RUNS; i++)); do
  ours+=("$(elapsed_ms "$BIN/kivo-journal" --ticker 005930 --data-file "$DATA")")
  theirs+=("$(elapsed_ms upsert)")
done
m_ours=$(printf '%s\n' "${ours[@]}" | median)
m_theirs=$(printf '%s\n' "${theirs[@]}" | median)
echo "kivo-journal --data-file: ${m_ours} ms; sqlite3 counter upsert: ${m_theirs} ms (medians of $RUNS, alternating)"
echo "  ratio: $(ratio "$m_ours" "$m_theirs") (goal: at most 2.0)"
