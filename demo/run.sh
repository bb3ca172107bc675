#!/usr/bin/env bash
# The main road of the suite, run in a scratch folder with its own HOME.
# Each step in demo/steps/ is sourced in name order; `show` prints a command and its output.
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${BIN:-$ROOT/build/bin}
source "$ROOT/scripts/scratch_env.sh"
scratch_env tevo-demo
cd "$SCRATCH/work" || exit 1
FAILED=0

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

for step in "$ROOT"/demo/steps/*.sh; do
  printf '\n== %s\n' "$(basename "$step" .sh)"
  # shellcheck source=/dev/null
  source "$step"
done
echo
if [ "$FAILED" -ne 0 ]; then
  echo "demo: some commands failed"
  exit 1
fi
echo "demo: all commands succeeded"
