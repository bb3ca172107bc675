# Shared helpers of the benchmark scripts (sourced, not run); scratch_env comes from
# scripts/scratch_env.sh.

source "$(dirname "${BASH_SOURCE[0]}")/../scripts/scratch_env.sh"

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

# alternate_medians N -- CMD_A... -- CMD_B...: runs A, then B, then A, ... N times each
# (output discarded), so that the machine's changing load falls on both alike, and prints
# "MEDIAN_A MEDIAN_B" (wall times in ms). With SAMPLES_A / SAMPLES_B set to file paths,
# every run's time is written there too, one a line.
alternate_medians() {
  local n=$1
  shift
  [ "${1-}" = "--" ] || { echo "alternate_medians: expected -- before the first command" >&2; return 2; }
  shift
  local a=() b=()
  while (($#)) && [ "$1" != "--" ]; do a+=("$1"); shift; done
  [ "${1-}" = "--" ] || { echo "alternate_medians: expected -- before the second command" >&2; return 2; }
  shift
  b=("$@")
  ((${#a[@]} && ${#b[@]})) || { echo "alternate_medians: both commands are needed" >&2; return 2; }
  local ta=() tb=() start end i
  for ((i = 0; i < n; i++)); do
    start=$EPOCHREALTIME
    "${a[@]}" >/dev/null 2>&1
    end=$EPOCHREALTIME
    ta+=("$(_elapsed_ms "$start" "$end")")
    start=$EPOCHREALTIME
    "${b[@]}" >/dev/null 2>&1
    end=$EPOCHREALTIME
    tb+=("$(_elapsed_ms "$start" "$end")")
  done
  [ -n "${SAMPLES_A-}" ] && printf '%s\n' "${ta[@]}" >"$SAMPLES_A"
  [ -n "${SAMPLES_B-}" ] && printf '%s\n' "${tb[@]}" >"$SAMPLES_B"
  echo "$(printf '%s\n' "${ta[@]}" | _median) $(printf '%s\n' "${tb[@]}" | _median)"
}

# _elapsed_ms START END: the time between two $EPOCHREALTIME readings in ms.
_elapsed_ms() { awk -v s="$1" -v e="$2" 'BEGIN { printf "%.3f", (e - s) * 1000 }'; }

# _median: the median of the numbers on standard input, one a line.
_median() { sort -n | awk '{a[NR]=$1} END {m = (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2; printf "%.3f\n", m}'; }
