#!/usr/bin/env bash
# Reading and writing a JSON document must cost time linear in its size: the
# whole-process time of `tevo-status artifact ID` (text and --json) on a receipt whose
# close_summary holds 4 MB and 40 MB of text, and the ratio of the two.
# Goal: the 40 MB run takes at most 12 times the 4 MB run, in both forms.
#   BUILD=build RUNS=7 SIZES="4 40" bash bench/receipt_bench.sh
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN="$(cd "${BUILD:-$ROOT/build}" && pwd)/bin"
RUNS=${RUNS:-7}
SIZES=${SIZES:-4 40}
source "$ROOT/bench/lib.sh"
command -v sqlite3 >/dev/null || { echo "sqlite3 shell not found" >&2; exit 1; }
command -v python3 >/dev/null || { echo "python3 not found" >&2; exit 1; }

scratch_env
cd "$SCRATCH/work"
"$BIN/tevo-status" summary >/dev/null  # creates and migrates the database
mkdir -p docs

# receipt MB: docs/doc-MB.md with a closed receipt whose close_summary holds MB megabytes
# (lines of text with an escaped quote and a non-ASCII letter, so the writer escapes and
# the reader decodes), and its registry row ART-MB.
receipt() {
  local mb=$1
  echo "# doc $mb" >"docs/doc-$mb.md"
  python3 - "$mb" "docs/doc-$mb.md.receipt.json" <<'PY'
import json, sys
mb, path = int(sys.argv[1]), sys.argv[2]
line = 'Measured the "close" road once more; résumé of the run.\n'
summary = (line * (mb * 1024 * 1024 // len(line) + 1))[: mb * 1024 * 1024]
receipt = {
    "artifact_id": f"ART-{mb}", "artifact_path": f"docs/doc-{mb}.md", "doc_type": "ar", "title": "Bench",
    "schema_version": "1.0", "tool_version": "0.1.0", "bytes_written": 9, "slots_total": 1, "slots_filled": 1,
    "has_empty_slots": False, "saved_at": "2025-01-02T03:04:05Z", "agent_id": "CC-1", "session_id": "bench",
    "terminal_kind": "done", "status": "complete", "closed_at": "2025-01-02T04:05:06.120Z",
    "close_summary": summary, "proof_paths": ["proof/run.txt"],
}
with open(path, "w", encoding="utf-8") as f:
    json.dump(receipt, f, ensure_ascii=False, indent=2)
PY
  sqlite3 "$DB" "INSERT INTO artifact_registry (id, type, status, title, file_path, agent_id, session_id)
VALUES ('ART-$mb', 'ar', 'complete', 'Bench', 'docs/doc-$mb.md', 'CC-1', 'bench');"
}

set -- $SIZES
[ $# -eq 2 ] || { echo "SIZES must name two sizes, small first" >&2; exit 1; }
small=$1 large=$2
for mb in "$small" "$large"; do
  receipt "$mb"
  # the receipt must be read: the summary's size shows in the output
  out=$("$BIN/tevo-status" --json artifact "ART-$mb" | wc -c)
  [ "$out" -gt $((mb * 1024 * 1024)) ] || { echo "receipt of $mb MB was not read ($out bytes out)" >&2; exit 1; }
done
# small and large by turns, so that the machine's changing load falls on both alike
read -r text_small text_large < <(alternate_medians "$RUNS" -- "$BIN/tevo-status" artifact "ART-$small" \
  -- "$BIN/tevo-status" artifact "ART-$large")
read -r json_small json_large < <(alternate_medians "$RUNS" -- "$BIN/tevo-status" --json artifact "ART-$small" \
  -- "$BIN/tevo-status" --json artifact "ART-$large")
echo "receipt with a $small MB close_summary: text $text_small ms, --json $json_small ms (medians of $RUNS)"
echo "receipt with a $large MB close_summary: text $text_large ms, --json $json_large ms (medians of $RUNS)"
echo "ratio $large MB / $small MB: text $(ratio "$text_large" "$text_small")," \
  "--json $(ratio "$json_large" "$json_small") (goal: at most 12)"
