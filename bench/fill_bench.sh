#!/usr/bin/env bash
# Benchmark of dalm-fill on generated 1 MB and 10 MB documents (many bare markers,
# envelopes and fenced code blocks): listing the empty slots and filling one slot,
# against a plain `cmark` parse of the same file; then many slots filled in one call
# (200 and 2,000 bare markers) and one long line of "{{AGENT:" openings (80 KB and
# 800 KB), listed and filled. Not a test: it prints the figures and whether the goals hold.
#   Goals: 10 MB time <= 12 x the 1 MB time; dalm-fill <= 3 x cmark on the same file;
#          peak memory <= 5 x the file size + 20 MB; 2,000 slots in one call <= 12 x
#          200 slots; the 800 KB line <= 12 x the 80 KB line (listing and filling).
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

# gen_slots N PATH ARGS: a document of N bare markers, each in a paragraph of its own,
# and in ARGS the command line that fills all of them in one call (NUL-separated).
gen_slots() {
  python3 - "$1" "$2" "$3" <<'PY'
import sys
n, path, args = int(sys.argv[1]), sys.argv[2], sys.argv[3]
lines = ["# Many slots", ""]
words = []
for i in range(n):
    lines += [f"{{{{AGENT:s{i} \u2014 slot {i}}}}}", ""]
    words += ["--slot", f"s{i}", f"value of slot {i}"]
open(path, "w", encoding="utf-8").write("\n".join(lines))
open(args, "w", encoding="utf-8").write("\0".join(words))
PY
}

# gen_line BYTES PATH: one line of about BYTES of "{{AGENT:" openings, closed by "}}" at
# its end, and the marker {{AGENT:last}} after them.
gen_line() {
  python3 - "$1" "$2" <<'PY'
import sys
size, path = int(sys.argv[1]), sys.argv[2]
open(path, "w").write("# One long line\n\n" + "{{AGENT:" * (size // 8) + "}} {{AGENT:last}}\n")
PY
}

for n in 200 2000; do
  gen_slots "$n" "$SCRATCH/slots$n.md" "$SCRATCH/slots$n.args"
  read -r T[slots$n] M[slots$n] < <(PREP="cp '$SCRATCH/slots$n.md' '$SCRATCH/work-slots.md'" \
    measure xargs -0 -x -s 1000000 -a "$SCRATCH/slots$n.args" "$FILL" "$SCRATCH/work-slots.md")
  grep -q "^value of slot $((n - 1))\$" "$SCRATCH/work-slots.md" || { echo "the $n fills did not land" >&2; exit 1; }
  printf '%5d slots in one call: %ss %s KiB\n' "$n" "${T[slots$n]}" "${M[slots$n]}"
done
for kb in 80 800; do
  gen_line $((kb * 1000)) "$SCRATCH/line$kb.md"
  read -r T[line$kb] M[line$kb] < <(PREP="" measure "$FILL" "$SCRATCH/line$kb.md" --list-empty)
  read -r T[linefill$kb] M[linefill$kb] < <(PREP="cp '$SCRATCH/line$kb.md' '$SCRATCH/work-line.md'" \
    measure "$FILL" "$SCRATCH/work-line.md" --slot last "the value")
  grep -q '}} the value$' "$SCRATCH/work-line.md" || { echo "the fill on the long line did not land" >&2; exit 1; }
  printf '%4d KB line: list-empty %ss %s KiB | fill %ss %s KiB\n' "$kb" "${T[line$kb]}" "${M[line$kb]}" \
    "${T[linefill$kb]}" "${M[linefill$kb]}"
done

python3 - "${T[list1]}" "${T[list10]}" "${T[fill1]}" "${T[fill10]}" "${T[cmark1]}" "${T[cmark10]}" \
  "${M[list10]}" "${M[fill10]}" "${B[10]}" "${T[slots200]}" "${T[slots2000]}" "${T[line80]}" "${T[line800]}" \
  "${T[linefill80]}" "${T[linefill800]}" <<'PY'
import sys
l1, l10, f1, f10, c1, c10, ml, mf, size, s200, s2000, ln80, ln800, lf80, lf800 = map(float, sys.argv[1:])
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
check("2,000 slots / 200 slots in one call", ratio(s2000, max(s200, 0.01)), 12)
check("list-empty 800 KB line / 80 KB line", ratio(ln800, max(ln80, 0.01)), 12)
check("fill 800 KB line / 80 KB line", ratio(lf800, max(lf80, 0.01)), 12)
print("all goals met" if ok else "some goals missed")
PY
