#!/usr/bin/env bash
# Whole-process time of `dalm-session --env cc` and of `dalm-init wo` against the sqlite3
# shell doing the same one-row counter upsert on the same database file, the two run
# alternately (ours, the shell's, ours, ...) so that the machine's load falls on both alike.
# Goal: a ratio of the medians of at most 1.25 for each.
#   BUILD=build RUNS=51 bash bench/session_bench.sh
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN="$(cd "${BUILD:-$ROOT/build}" && pwd)/bin"
RUNS=${RUNS:-51}
source "$ROOT/bench/lib.sh"
command -v sqlite3 >/dev/null || { echo "sqlite3 shell not found" >&2; exit 1; }

scratch_env
export TEVO_TEMPLATES_DIR="$ROOT/examples/templates" TEVO_OUTPUT_DIR="$SCRATCH/outputs"
"$BIN/dalm-session" --env cc >/dev/null  # creates and migrates the database

upsert() {  # the counter step of the programs, by the sqlite3 shell
  sqlite3 "$DB" "PRAGMA busy_timeout = 5000; PRAGMA journal_mode = WAL; BEGIN IMMEDIATE;
INSERT INTO counters (id, agent_id, date, seq, updated_at) VALUES ('$1_000000', '$1', '000000', 1, datetime('now'))
ON CONFLICT(id) DO UPDATE SET seq = seq + 1, updated_at = datetime('now') RETURNING seq; COMMIT;"
}

compare() {  # compare LABEL AGENT CMD...: the median of CMD against the shell's upsert
  local label=$1 agent=$2
  shift 2
  local ours theirs
  read -r ours theirs < <(alternate_medians "$RUNS" -- "$@" -- upsert "$agent")
  echo "$label: ${ours} ms; sqlite3 counter upsert: ${theirs} ms (medians of $RUNS, alternated)"
  echo "  ratio: $(ratio "$ours" "$theirs") (goal: at most 1.25)"
}

compare "dalm-session --env cc" CC "$BIN/dalm-session" --env cc
# every timed run writes a new numbered work order
compare "dalm-init wo" wo "$BIN/dalm-init" wo --title "Bench work order" --target bench
