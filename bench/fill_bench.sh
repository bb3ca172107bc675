#!/usr/bin/env bash
# Benchmark of dalm-fill on generated 1 MB and 10 MB documents (many bare markers,
# envelopes and fenced code blocks): listing the empty slots and filling one slot,
# against a plain `cmark` parse of the same file. Not a test: it prints the figures
# and whether the goals hold.
#   Goals: 10 MB time <= 12 x the 1 MB time; dalm-fill <= 3 x cmark on the same file;
#          peak memory <= 5 x the file size + 20 MB.
# Usage: bench/fill_bench.sh   (binaries from ${BUILD:-build}/bin; RUNS=3 by default)
set -u
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-build}
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
FILL="$BUILD/bin/dalm-fill"
RUNS=${RUNS:-3}
[ -x "$FILL" ] || { echo "no $FILL: build first" >&2; exit 1; }
command -v cmark >/dev/null || { echo "the cmark command is needed" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed" >&2; exit 1; }
command -v python3 >/dev/null || { echo "python3 is needed" >&2; exit 1; }

source "$ROOT/scripts/scratch_env.sh"
scratch_env fill-bench

# gen SIZE PATH: a document of about SIZE bytes; the empty envelope "target" stands in the middle.
gen() {
  python3 - "$1" "$2" <<'PY'
import sys
size, path = int(sys.argv[1]), sys.argv[2]
out, n, total, placed = [], 0, 0, False
while total < size:
    n += 1
    block = [
        f"## Section {n}",
        "",
        f"Some prose with a bare marker {{{{AGENT:bare{n} \u2014 what goes here}}}} and more words.",
        "",
        f"<!-- TEVO:SLOT env{n} START -->",
        f"{{{{AGENT:env{n} \u2014 still empty}}}}" if n % 2 else f"Filled text for slot {n}.",
        f"<!-- TEVO:SLOT env{n} END -->",
        "",
        "```text",
        f"{{{{AGENT:code{n}}}}} inside a fence",
        "```",
        "",
        "- a list item with `{{AGENT:inline}}` in a code span",
        "",
    ]
    if not placed and total >= size // 2:
        block += ["<!-- TEVO:SLOT target START -->", "", "<!-- TEVO:SLOT target END -->", ""]
        placed = True
    text = "\n".join(block) + "\n"
    out.append(text)
    total += len(text.encode())
open(path, "w", encoding="utf-8").write("".join(out))
PY
}

# measure LABEL CMD...: best wall time (s) and the peak RSS (KiB) of the best run.
measure() {
  local best="" rss="" i t r
  for ((i = 0; i < RUNS; i++)); do
    [ -n "${PREP:-}" ] && eval "$PREP"
    /usr/bin/time -f '%e %M' -o "$SCRATCH/time.txt" "$@" >/dev/null 2>"$SCRATCH/stderr.txt"
    local rc=$?
    if [ $rc -ne 0 ]; then echo "failed ($rc): $*" >&2; cat "$SCRATCH/stderr.txt" >&2; exit 1; fi
    read -r t r <"$SCRATCH/time.txt"
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN{exit !(a<b)}'; then best=$t; rss=$r; fi
  done
  echo "$best $rss"
}

declare -A T M
for mb in 1 10; do
  doc="$SCRATCH/doc$mb.md"
  gen $((mb * 1024 * 1024)) "$doc"
  bytes=$(stat -c %s "$doc")
  read -r T[cmark$mb] M[cmark$mb] < <(PREP="" measure cmark "$doc")
  read -r T[list$mb] M[list$mb] < <(PREP="" measure "$FILL" "$doc" --list-empty)
  cp "$doc" "$SCRATCH/work$mb.md"
  read -r T[fill$mb] M[fill$mb] < <(PREP="cp '$doc' '$SCRATCH/work$mb.md'" measure "$FILL" "$SCRATCH/work$mb.md" --slot target "the value")
  grep -qx 'the value' "$SCRATCH/work$mb.md" || { echo "the fill did not land" >&2; exit 1; }
  printf '%2s MB (%d bytes): cmark %ss %s KiB | list-empty %ss %s KiB | fill %ss %s KiB\n' "$mb" "$bytes" \
    "${T[cmark$mb]}" "${M[cmark$mb]}" "${T[list$mb]}" "${M[list$mb]}" "${T[fill$mb]}" "${M[fill$mb]}"
  B[$mb]=$bytes
done

python3 - "${T[list1]}" "${T[list10]}" "${T[fill1]}" "${T[fill10]}" "${T[cmark1]}" "${T[cmark10]}" \
  "${M[list10]}" "${M[fill10]}" "${B[10]}" <<'PY'
import sys
l1, l10, f1, f10, c1, c10, ml, mf, size = map(float, sys.argv[1:])
def ratio(a, b): return a / b if b > 0 else float("inf")
ok = True
def check(name, value, limit, unit=""):
    global ok
    good = value <= limit
    ok &= good
    print(f"{name:<38} {value:8.2f}{unit} (goal <= {limit:.2f}{unit}) {'ok' if good else 'MISSED'}")
check("list-empty 10 MB / 1 MB", ratio(l10, max(l1, 0.01)), 12)
check("fill 10 MB / 1 MB", ratio(f10, max(f1, 0.01)), 12)
check("list-empty / cmark (10 MB)", ratio(l10, c10), 3)
check("fill / cmark (10 MB)", ratio(f10, c10), 3)
limit = (5 * size + 20 * 1024 * 1024) / 1024 / 1024
check("list-empty peak memory, 10 MB", ml / 1024, limit, " MB")
check("fill peak memory, 10 MB", mf / 1024, limit, " MB")
print("all goals met" if ok else "some goals missed")
PY
