#!/usr/bin/env bash
# Whole-process time of `dalm-init wo` against the sqlite3 shell doing the same one-row
# counter upsert on the same database file. Goal: a ratio of at most 1.5.
#   BUILD=build RUNS=51 bash bench/init_bench.sh
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN="$(cd "${BUILD:-$ROOT/build}" && pwd)/bin"
RUNS=${RUNS:-51}
source "$ROOT/bench/lib.sh"
command -v sqlite3 >/dev/null || { echo "sqlite3 shell not found" >&2; exit 1; }

SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT
for v in $(env | sed -n 's/^\(TEVO_[A-Z_]*\)=.*/\1/p'); do unset "$v"; done
export HOME="$SCRATCH/home" XDG_STATE_HOME="$SCRATCH/state" XDG_CONFIG_HOME="$SCRATCH/config"
export TEVO_TEMPLATES_DIR="$ROOT/examples/templates" TEVO_OUTPUT_DIR="$SCRATCH/outputs"
mkdir -p "$HOME"
DB="$XDG_STATE_HOME/tevo-tools/state.db"
# creates and migrates the database; every timed run then writes a new numbered document
"$BIN/dalm-init" wo --title "Bench work order" --target bench >/dev/null

UPSERT="PRAGMA busy_timeout = 5000; PRAGMA journal_mode = WAL; BEGIN IMMEDIATE;
INSERT INTO counters (id, agent_id, date, seq, updated_at) VALUES ('wo_000000', 'wo', '000000', 1, datetime('now'))
ON CONFLICT(id) DO UPDATE SET seq = seq + 1, updated_at = datetime('now') RETURNING seq; COMMIT;"

init_ms=$(median_ms "$RUNS" "$BIN/dalm-init" wo --title "Bench work order" --target bench)
shell_ms=$(median_ms "$RUNS" sqlite3 "$DB" "$UPSERT")
echo "dalm-init wo: ${init_ms} ms (median of $RUNS)"
echo "sqlite3 counter upsert: ${shell_ms} ms (median of $RUNS)"
echo "ratio: $(ratio "$init_ms" "$shell_ms") (goal: at most 1.5)"
