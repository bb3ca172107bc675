# Shared helpers of the benchmark scripts (sourced, not run).

# median_ms N CMD...: runs CMD N times (output discarded) and prints the median wall time in ms.
median_ms() {
  local n=$1
  shift
  local times=() start end
  for ((i = 0; i < n; i++)); do
    start=$EPOCHREALTIME
    "$@" >/dev/null 2>&1
    end=$EPOCHREALTIME
    times+=("$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", (e - s) * 1000 }')")
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {m = (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2; printf "%.3f\n", m}'
}

# ratio A B: A / B with three decimals.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f\n", a / b }'; }

# scratch_env: a scratch folder (removed at exit) as HOME and the XDG folders, no TEVO_*
# variables but the example templates and an output folder inside it; sets SCRATCH and DB.
scratch_env() {
  SCRATCH=$(mktemp -d)
  trap 'rm -rf "$SCRATCH"' EXIT
  for v in $(env | sed -n 's/^\(TEVO_[A-Z_]*\)=.*/\1/p'); do unset "$v"; done
  export HOME="$SCRATCH/home" XDG_STATE_HOME="$SCRATCH/state" XDG_CONFIG_HOME="$SCRATCH/config"
  export TEVO_TEMPLATES_DIR="$ROOT/examples/templates" TEVO_OUTPUT_DIR="$SCRATCH/outputs"
  mkdir -p "$HOME"
  DB="$XDG_STATE_HOME/tevo-tools/state.db"
}
