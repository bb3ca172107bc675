#!/usr/bin/env bash
# Whole-process time of the artifact programs against the sqlite3 shell doing a
# one-row upsert into the artifact registry of the same database file, measured in
# the same run and alternating run by run, so that both meet the same machine load.
#   dalm-save: a structured save that writes a new document, receipt and row each run (goal: at most 2.0)
#   dalm-close: a done close with a proof path that rewrites the receipt and the row, each run
#               on another saved report (goal: at most 2.0)
#   tevo-gate: the close stage and the save stage on a saved report (goal: at most 1.5)
# Then a structured save whose field value holds 2 MB and 20 MB of text, each the median of
# BIG_RUNS runs (goal: the 20 MB save at most 12 times the 2 MB one).
#   BUILD=build RUNS=51 BIG_RUNS=5 bash bench/artifact_bench.sh
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN="$(cd "${BUILD:-$ROOT/build}" && pwd)/bin"
RUNS=${RUNS:-51}
BIG_RUNS=${BIG_RUNS:-5}
source "$ROOT/bench/lib.sh"
command -v sqlite3 >/dev/null || { echo "sqlite3 shell not found" >&2; exit 1; }
command -v python3 >/dev/null || { echo "python3 is needed" >&2; exit 1; }

scratch_env
export TEVO_TEMPLATES_DIR="$ROOT/examples/templates"
cd "$SCRATCH/work"

# save_request ID [VERIFICATION]: a request that saves a new activity report docs/ID.md
# (with the verification slot filled too when given, so that a done close is allowed)
save_request() {
  cat <<JSON
{"mode": "structured", "doc_type": "ar", "title": "Bench report $1", "output_path": "docs/$1.md",
 "template": "ar", "fields": {"ar_number": "001", "wo_ref": "WO-001"},
 "slots": {"summary": "Measured.", "changes": "none"${2:+, \"verification\": \"$2\"}},
 "provenance": {"agent_id": "CC-1", "session_id": "3f2b8c1e-5d4a-4e9f-9b7c-2a1d6e8f0c3b"},
 "intent": {"save_mode": "create", "terminal_kind": "none"}}
JSON
}

upsert() {  # the registry step of the programs, by the sqlite3 shell
  sqlite3 "$DB" "PRAGMA busy_timeout = 5000; PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON;
INSERT INTO artifact_registry (id, type, status, title, file_path, schema_version, tool_version,
  slots_total, slots_filled, agent_id, session_id, parent_id)
VALUES ('$1', 'ar', 'created', 'Bench', 'docs/$1.md', '1.0', '0.1.0', 1, 0, 'CC-1', 'bench', NULL)
ON CONFLICT(id) DO UPDATE SET type = excluded.type, status = excluded.status, title = excluded.title,
  file_path = excluded.file_path, schema_version = excluded.schema_version, tool_version = excluded.tool_version,
  slots_total = excluded.slots_total, slots_filled = excluded.slots_filled, agent_id = excluded.agent_id,
  session_id = excluded.session_id, parent_id = excluded.parent_id, updated_at = datetime('now');"
}

elapsed_ms() {  # elapsed_ms CMD...: one run's wall time in ms, output discarded
  local start end
  start=$EPOCHREALTIME
  "$@" >/dev/null 2>&1
  end=$EPOCHREALTIME
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", (e - s) * 1000 }'
}

median() { sort -n | awk '{a[NR]=$1} END {m = (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2; printf "%.3f\n", m}'; }

# alternate LABEL GOAL OURS: runs `OURS i` and `upsert ID` by turns, RUNS times each,
# and prints both medians and their ratio.
alternate() {
  local label=$1 goal=$2 ours=$3 i
  local -a mine=() theirs=()
  for ((i = 0; i < RUNS; i++)); do
    mine+=("$(elapsed_ms "$ours" "$i")")
    theirs+=("$(elapsed_ms upsert "shell-$i")")
  done
  local m t
  m=$(printf '%s\n' "${mine[@]}" | median)
  t=$(printf '%s\n' "${theirs[@]}" | median)
  echo "$label: ${m} ms; sqlite3 registry upsert: ${t} ms (medians of $RUNS, alternating)"
  echo "  ratio: $(ratio "$m" "$t") (goal: at most $goal)"
}

"$BIN/dalm-save" --from <(save_request warmup) >/dev/null  # creates and migrates the database
for ((i = 0; i < RUNS; i++)); do save_request "doc-$i" >"req-$i.json"; done
save_once() { "$BIN/dalm-save" --from "req-$1.json"; }
alternate "dalm-save (structured save that writes)" 2.0 save_once

mkdir -p proof
echo "passed" >proof/run.txt
for ((i = 0; i < RUNS; i++)); do
  save_request "closing-$i" ran >"close-req-$i.json"
  "$BIN/dalm-save" --from "close-req-$i.json" >/dev/null
done
close_once() {
  "$BIN/dalm-close" --artifact-id "closing-$1" --terminal-kind done --summary Measured --proof-path proof/run.txt
}
gate_close_once() {
  "$BIN/tevo-gate" close --artifact-id closing-0 --terminal-kind done --summary Measured --proof-path proof/run.txt
}
gate_save_once() { "$BIN/tevo-gate" save --from close-req-0.json; }
alternate "dalm-close (done close that writes)" 2.0 close_once
closed=$(sqlite3 "$DB" "SELECT count(*) FROM artifact_registry WHERE id LIKE 'closing-%' AND status = 'complete'")
[ "$closed" = "$RUNS" ] || { echo "dalm-close closed $closed of $RUNS reports" >&2; exit 1; }
alternate "tevo-gate close" 1.5 gate_close_once
alternate "tevo-gate save" 1.5 gate_save_once

# big_request MB: a request that saves docs/big-MB.md with MB megabytes of text, in lines
# of prose, as the value of its agent_line field.
big_request() {
  python3 - "$1" <<'PY'
import json, sys
mb = int(sys.argv[1])
line = "A long field value, line after line of measured prose for the report. " * 2 + "\n"
value = line * (mb * 1024 * 1024 // len(line))
print(json.dumps({"mode": "structured", "doc_type": "ar", "title": f"Big field {mb} MB",
                  "output_path": f"docs/big-{mb}.md", "template": "ar",
                  "fields": {"ar_number": "001", "wo_ref": "WO-001", "agent_line": value},
                  "slots": {"summary": "Measured.", "changes": "none"},
                  "provenance": {"agent_id": "CC-1", "session_id": "3f2b8c1e-5d4a-4e9f-9b7c-2a1d6e8f0c3b"},
                  "intent": {"save_mode": "create", "terminal_kind": "none"}}))
PY
}

declare -A big
for mb in 2 20; do
  big_request "$mb" >"big-$mb.json"
  times=()
  for ((i = 0; i < BIG_RUNS; i++)); do
    rm -f "docs/big-$mb.md" "docs/big-$mb.md.receipt.json"
    times+=("$(elapsed_ms "$BIN/dalm-save" --from "big-$mb.json")")
    [ -s "docs/big-$mb.md" ] || { echo "the $mb MB save wrote no document" >&2; exit 1; }
  done
  big[$mb]=$(printf '%s\n' "${times[@]}" | median)
  echo "dalm-save with a $mb MB field value: ${big[$mb]} ms (median of $BIG_RUNS)"
done
echo "  ratio 20 MB / 2 MB: $(ratio "${big[20]}" "${big[2]}") (goal: at most 12)"
