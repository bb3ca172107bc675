# The scratch environment of the demo and the benchmarks (sourced, not run).

# scratch_env [NAME]: a fresh scratch folder SCRATCH (NAME-XXXXXX under TMPDIR when NAME
# is given), removed at exit, holding HOME with the configuration and state folders in
# their usual places inside it, and an empty folder SCRATCH/work; no TEVO_* variables.
# Sets DB, the path of the state database.
scratch_env() {
  if [ -n "${1-}" ]; then SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/$1-XXXXXX"); else SCRATCH=$(mktemp -d); fi
  trap 'rm -rf "$SCRATCH"' EXIT
  for v in $(env | sed -n 's/^\(TEVO_[A-Z_]*\)=.*/\1/p'); do unset "$v"; done
  export HOME="$SCRATCH/home" XDG_CONFIG_HOME="$SCRATCH/home/.config" XDG_STATE_HOME="$SCRATCH/home/.local/state"
  mkdir -p "$HOME" "$SCRATCH/work"
  DB="$XDG_STATE_HOME/tevo-tools/state.db"
}
