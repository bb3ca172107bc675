#!/usr/bin/env bash
# Whole-process time of `dalm-session --env cc` against the sqlite3 shell doing the same
# one-row counter upsert on the same database file. Goal: a ratio of at most 1.5.
#   BUILD=build RUNS=51 bash bench/session_bench.sh
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN="$(cd "${BUILD:-$ROOT/build}" && pwd)/bin"
RUNS=${RUNS:-51}
source "$ROOT/bench/lib.sh"
command -v sqlite3 >/dev/null || { echo "sqlite3 shell not found" >&2; exit 1; }

SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT
export HOME="$SCRATCH/home" XDG_STATE_HOME="$SCRATCH/state" XDG_CONFIG_HOME="$SCRATCH/config"
mkdir -p "$HOME"
DB="$XDG_STATE_HOME/tevo-tools/state.db"
"$BIN/dalm-session" --env cc >/dev/null  # creates and migrates the database

UPSERT="PRAGMA busy_timeout = 5000; PRAGMA journal_mode = WAL; BEGIN IMMEDIATE;
INSERT INTO counters (id, agent_id, date, seq, updated_at) VALUES ('CC_000000', 'CC', '000000', 1, datetime('now'))
ON CONFLICT(id) DO UPDATE SET seq = seq + 1, updated_at = datetime('now') RETURNING seq; COMMIT;"

session_ms=$(median_ms "$RUNS" "$BIN/dalm-session" --env cc)
shell_ms=$(median_ms "$RUNS" sqlite3 "$DB" "$UPSERT")
echo "dalm-session --env cc: ${session_ms} ms (median of $RUNS)"
echo "sqlite3 counter upsert: ${shell_ms} ms (median of $RUNS)"
echo "ratio: $(ratio "$session_ms" "$shell_ms") (goal: at most 1.5)"
