#!/usr/bin/env bash
# The main road of the suite, run in a scratch folder with its own HOME.
# Each step in demo/steps/ is sourced in name order; `show` prints a command and its output.
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${BIN:-$ROOT/build/bin}
source "$ROOT/scripts/scratch_env.sh"
scratch_env tevo-demo
cd "$SCRATCH/work" || exit 1
FAILED=0
SKIPPED=()  # "<step> (<why>)", one for each step that could not run here

# show CMD...: prints the command (programs by name) and its output; a non-zero exit
# counts as a demo failure unless ALLOW_FAIL=1 is set for that call.
show() {
  local shown=("${@/#$BIN\//}") word line='$'
  for word in "${shown[@]}"; do
    if [[ $word =~ ^[A-Za-z0-9_./=:,+@%-]+$ ]]; then line+=" $word"; else line+=" '${word//\'/\'\\\'\'}'"; fi
  done
  printf '\n%s\n' "$line"
  "$@"
  local rc=$?
  echo "(exit $rc)"
  if [ "$rc" -ne 0 ] && [ "${ALLOW_FAIL:-0}" != 1 ]; then FAILED=1; fi
  return 0
}

# skip_step WHY: the current step (or what is left of it) cannot run here; the last
# line names it with WHY.
skip_step() {
  echo "skipped: $1"
  SKIPPED+=("$STEP ($1)")
}

# built PROGRAM...: true when every PROGRAM is in BIN, else the step is skipped.
built() {
  local p
  for p in "$@"; do
    if [ ! -x "$BIN/$p" ]; then
      skip_step "$p is not built"
      return 1
    fi
  done
}

for step in "$ROOT"/demo/steps/*.sh; do
  STEP=$(basename "$step" .sh)
  printf '\n== %s\n' "$STEP"
  # shellcheck source=/dev/null
  source "$step"
done
echo
# The last line: the verdict, and what did not run here and why.
if [ "$FAILED" -ne 0 ]; then verdict="demo: some commands failed"; else verdict="demo: all commands succeeded"; fi
if [ "${#SKIPPED[@]}" -gt 0 ]; then
  steps=$([ "${#SKIPPED[@]}" -eq 1 ] && echo step || echo steps)
  list=$(printf '%s, ' "${SKIPPED[@]}")
  verdict+="; ${#SKIPPED[@]} $steps skipped: ${list%, }"
fi
echo "$verdict"
[ "$FAILED" -eq 0 ]
