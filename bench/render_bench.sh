#!/usr/bin/env bash
# Rendering many names, through save requests (100,000 --var pairs would exceed the
# argument limit), and the peak memory of the slot operations on a large document.
# Not a test: it prints the figures and whether the goals hold, and exits 0.
#   Goals: a 2 MB request (a 2 MB title of "$") with 10,000 extra empty fields at most
#          2 times the same request without them; a template of 100,000 fields and as
#          many placeholders at most 12 times one of 10,000 (each a dalm-save that
#          writes, the medians of RUNS runs taken in turns).
#   Reported, no goal: dalm-init render of a template whose names run along a 1 MB
#          stretch of its body, switched back and forth by a chain of 2,000 and 4,000
#          values (the worst road, bounded by what plain replacement costs); the peak
#          resident memory of dalm-fill --list-empty, dalm-close and dalm-save on a
#          document of 10^6 bare slot markers (18 MB, no blank line), against an aim of
#          8 times the document's size; the time and outcome of two requests whose
#          plain replacement costs the names times the text, which end with "error:
#          rendering exceeds its work limit": a 5.2 MB request whose chain of 200 values
#          along a 1 MB stretch spends the rescan budget, with 2,000 and 20,000 empty
#          fields after it (and, to compare, the same request without the chain), and a
#          640 KB request whose chain of 20,000 fields moves the 20,000 placeholders of
#          its title at every step; and the time and outcome of two 15.7 MB requests past
#          the rescan budget, a title of 6 MB with one "$" in 64 bytes and six names of
#          1 MB whose placeholders agree with it at every "$" up to a letter in their last
#          64 bytes: long-names, whose placeholders end where the title holds no "}",
#          renders; long-names-aligned, whose periods end in "}" as the placeholders do,
#          ends with the same error.
# Usage: BUILD=build RUNS=5 bash bench/render_bench.sh
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN="$(cd "${BUILD:-$ROOT/build}" && pwd)/bin"
RUNS=${RUNS:-5}
source "$ROOT/bench/lib.sh"
command -v python3 >/dev/null || { echo "python3 is needed" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed" >&2; exit 1; }

scratch_env render-bench
export TEVO_TEMPLATES_DIR="$SCRATCH/templates"
mkdir -p "$TEVO_TEMPLATES_DIR"
cp "$ROOT"/examples/templates/* "$TEVO_TEMPLATES_DIR"/
cd "$SCRATCH/work"

python3 - "$TEVO_TEMPLATES_DIR" <<'PY'
import json, sys
templates = sys.argv[1]
session = {"agent_id": "CC-1", "session_id": "3f2b8c1e-5d4a-4e9f-9b7c-2a1d6e8f0c3b"}
intent = {"save_mode": "create", "terminal_kind": "none"}
def request(path, template, fields):
    return {"mode": "structured", "doc_type": "wo", "title": "Bench", "output_path": path, "template": template,
            "fields": fields, "provenance": session, "intent": intent}
# the work order with a 2 MB title of "$" and N empty fields it does not declare
for n in (0, 10000):
    fields = {"target_env": "prod", "wo_number": "001", "title": "$" * (2 * 1024 * 1024)}
    fields.update({f"f{i}": "" for i in range(n)})
    json.dump(request(f"docs/names-{n}.md", "wo", fields), open(f"names-{n}.json", "w"))
# a template of N fields, its body one placeholder of each a line, and a request giving them all
for n in (10000, 100000):
    with open(f"{templates}/fields{n}.toml", "w") as t:
        t.write(f'[meta]\ntemplate_name = "fields{n}"\nschema_version = "1"\n')
        t.write("".join(f'[[fields]]\nname = "f{i}"\n' for i in range(n)))
    with open(f"{templates}/fields{n}.body.md", "w") as b:
        b.write("".join(f"field {i}: ${{f{i}}}\n" for i in range(n)))
    fields = {f"f{i}": f"value {i}" for i in range(n)}
    json.dump(request(f"docs/fields-{n}.md", f"fields{n}", fields), open(f"fields-{n}.json", "w"))
# names along a 1 MB stretch: "}" + X and "z}" + X, and a chain of names whose values
# switch the text before X between "${" and "${z"
stretch = "b" * (1024 * 1024)
for k in (2000, 4000):
    name = lambda i: "a%06d" % i + ("${" if i % 2 else "${z")
    with open(f"{templates}/chain{k}.body.md", "w") as b:
        b.write("${" + name(1) + "}" + stretch + "\n")
    with open(f"{templates}/chain{k}.toml", "w") as t:
        t.write(f'[meta]\ntemplate_name = "chain{k}"\nschema_version = "1"\n')
        t.write("".join(f'[[fields]]\nname = "{name(i)}"\ndefault = "${{{name(i + 1)}}}"\n' for i in range(1, k + 1)))
        t.write(f'[[fields]]\nname = "}}{stretch}"\ndefault = "A"\n[[fields]]\nname = "z}}{stretch}"\ndefault = "B"\n')
# past the rescan budget: a title that holds a chain's first placeholder, a 1 MB stretch
# and 2 MB of "$", the chain of 200 values along the stretch, then N empty fields
link = lambda i: "a%06d" % i + ("${" if i % 2 else "${z")
for n in (2000, 20000):
    for chained in (True, False):
        fields = {"target_env": "prod", "wo_number": "001",
                  "title": "${" + link(1) + "}" + stretch + "\n" + "$" * (2 * 1024 * 1024)}
        if chained:
            fields.update({link(i): "${%s}" % link(i + 1) for i in range(1, 201)})
        fields.update({"}" + stretch: "A", "z}" + stretch: "B"})
        fields.update({f"f{i:05}": "" for i in range(n)})
        name = f"rescan-{n}" if chained else f"unchained-{n}"
        json.dump(request(f"docs/{name}.md", "wo", fields), open(f"{name}.json", "w"))
# a chain that moves many placeholders: x00000 -> ${x00001} -> ... and a title of 20,000 ${x00000}
fields = {"target_env": "prod", "wo_number": "001", "title": "${x00000}" * 20000}
fields.update({f"x{i:05}": "${x%05d}" % (i + 1) for i in range(19999)})
fields["x19999"] = "X"
json.dump(request("docs/moves.md", "wo", fields), open("moves.json", "w"))
# past the rescan budget (a chain of 400 values along the stretch), a title of 6 MB with one
# "$" in 64 bytes, and six names of 1 MB whose placeholders agree with it at every "$"
for name, period in (("long-names", "${" + "a" * 62), ("long-names-aligned", "${" + "a" * 61 + "}")):
    fields = {"target_env": "prod", "wo_number": "001",
              "title": "${" + link(1) + "}" + stretch + "\n" + period * (96 * 1024)}
    fields.update({link(i): "${%s}" % link(i + 1) for i in range(1, 401)})
    fields.update({"}" + stretch: "A", "z}" + stretch: "B"})
    for j in range(6):
        # 16,383 periods, then one that differs near its end
        placeholder = period * (16 * 1024 - 1) + period[:-3] + "X%d}" % j
        fields[placeholder[2:-1]] = "v"
    json.dump(request(f"docs/{name}.md", "wo", fields), open(f"{name}.json", "w"))
# 10^6 bare markers, no blank line; the same text as a template body
markers = "".join("{{AGENT:s%d}}\n" % i for i in range(10**6))
open("markers.md", "w").write(markers)
open(f"{templates}/markers.body.md", "w").write(markers)
open(f"{templates}/markers.toml", "w").write('[meta]\ntemplate_name = "markers"\nschema_version = "1"\n')
json.dump(request("docs/markers.md", "markers", {}), open("markers.json", "w"))
json.dump({"artifact_id": "markers", "artifact_path": "markers.md", "doc_type": "wo", "title": "Bench",
           "schema_version": "1", "tool_version": "0.1.0", "bytes_written": len(markers), "slots_total": 10**6,
           "slots_filled": 0, "has_empty_slots": True, "saved_at": "2025-01-01T00:00:00Z", "agent_id": "CC-1",
           "session_id": session["session_id"], "terminal_kind": "none", "status": "created"},
          open("markers.receipt.template", "w"), indent=2)
PY

# save NAME: dalm-save of NAME.json into a fresh document
save() {
  rm -f "docs/$1.md" "docs/$1.md.receipt.json"
  "$BIN/dalm-save" --from "$1.json"
}
"$BIN/dalm-save" --from names-0.json --dry-run >/dev/null  # creates and migrates the database
save names-0 >/dev/null && [ -s docs/names-0.md ] || { echo "the save of names-0.json wrote no document" >&2; exit 1; }
save fields-10000 >/dev/null && grep -q '^field 9999: value 9999$' docs/fields-10000.md ||
  { echo "the save of fields-10000.json did not render" >&2; exit 1; }

read -r names0 names10k < <(alternate_medians "$RUNS" -- save names-0 -- save names-10000)
echo "dalm-save, 2 MB request: no extra field ${names0} ms, 10,000 extra fields ${names10k} ms (medians of $RUNS)"
read -r fields10k fields100k < <(alternate_medians "$RUNS" -- save fields-10000 -- save fields-100000)
echo "dalm-save, template of 10,000 fields ${fields10k} ms, of 100,000 fields ${fields100k} ms (medians of $RUNS)"
chain() { "$BIN/dalm-init" render "chain$1" --output "docs/chain-$1.md" --force >/dev/null; }
chain 2000 && [ -s docs/chain-2000.md ] || { echo "the render of chain2000 wrote no document" >&2; exit 1; }
read -r chain2k chain4k < <(alternate_medians "$RUNS" -- chain 2000 -- chain 4000)
echo "dalm-init render, names along a 1 MB stretch: a chain of 2,000 ${chain2k} ms, of 4,000 ${chain4k} ms (medians of $RUNS; no goal)"

# outcome NAME: the exit code and the last line on standard error of one save of NAME.json
outcome() {
  local code=0
  save "$1" >/dev/null 2>"$SCRATCH/outcome.err" || code=$?
  echo "exit $code, \"$(tail -n 1 "$SCRATCH/outcome.err")\""
}
for name in rescan-2000 rescan-20000 unchained-20000 moves long-names long-names-aligned; do
  result=$(outcome "$name")
  ms=$(median_ms "$RUNS" save "$name")
  echo "dalm-save, $name.json ($(($(stat -c %s "$name.json") / 1024)) KiB): ${ms} ms (median of $RUNS), $result"
done

# peak CMD...: the peak resident memory of one run, in KiB
peak() {
  /usr/bin/time -f "%M" -o "$SCRATCH/peak" "$@" >/dev/null 2>"$SCRATCH/peak.err" || true
  tail -n 1 "$SCRATCH/peak"
}
cp markers.receipt.template markers.md.receipt.json
list_kib=$(peak "$BIN/dalm-fill" markers.md --list-empty)
close_kib=$(peak "$BIN/dalm-close" --artifact-path markers.md --terminal-kind blocked --summary Measured \
  --blocker-reason bench)
grep -q '"closed_at"' markers.md.receipt.json || { echo "dalm-close did not close markers.md" >&2; exit 1; }
save_kib=$(peak "$BIN/dalm-save" --from markers.json)
[ -s docs/markers.md ] || { echo "the save of markers.json wrote no document" >&2; exit 1; }
doc_bytes=$(stat -c %s markers.md)

python3 - "$names0" "$names10k" "$fields10k" "$fields100k" "$list_kib" "$close_kib" "$save_kib" "$doc_bytes" <<'PY'
import sys
n0, n10k, f10k, f100k = map(float, sys.argv[1:5])
list_kib, close_kib, save_kib, doc = map(float, sys.argv[5:9])
ok = True
def check(name, value, limit):
    global ok
    good = value <= limit
    ok &= good
    print(f"{name:<52} {value:8.2f} (goal <= {limit:.2f}) {'ok' if good else 'MISSED'}")
check("10,000 extra fields / none (2 MB request)", n10k / n0, 2)
check("100,000 fields / 10,000 fields", f100k / f10k, 12)
print(f"peak memory on {doc / 1e6:.1f} MB of 10^6 bare markers (aim: 8 x its size, {8 * doc / 2**20:.0f} MB):")
for name, kib in (("dalm-fill --list-empty", list_kib), ("dalm-close", close_kib), ("dalm-save (as a template)", save_kib)):
    print(f"  {name:<26} {kib / 1024:8.0f} MB  {kib * 1024 / doc:5.1f} x")
print("all goals met" if ok else "some goals missed")
PY
