# Closing the saved report: done, with a proof path; the receipt takes the terminal
# data and the registry row becomes "complete". A close that the gate refuses is a
# failed outcome with its reasons, and tevo-gate answers the same questions without
# changing anything.
if [ ! -f artifacts/AR-007.md ]; then
  skip_step "no saved artifacts/AR-007.md to close"
elif built dalm-close tevo-gate; then
  export TEVO_TEMPLATES_DIR="$ROOT/examples/templates"
  mkdir -p proof
  echo "p99 login 1.4 s over 10 minutes" > proof/load-test.txt
  show "$BIN/tevo-gate" close --artifact-id AR-007 --terminal-kind done --summary "Login timeout fixed" \
    --proof-path proof/load-test.txt
  show "$BIN/dalm-close" --artifact-id AR-007 --terminal-kind done --summary "Login timeout fixed" \
    --proof-path proof/load-test.txt --explain
  show "$BIN/dalm-close" --artifact-id AR-007 --terminal-kind done --summary "Login timeout fixed" \
    --proof-path proof/load-test.txt
  show awk 1 artifacts/AR-007.md.receipt.json
  show sqlite3 "$XDG_STATE_HOME/tevo-tools/state.db" "SELECT id, status, file_path FROM artifact_registry"
  show "$BIN/dalm-close" --artifact-id AR-007 --terminal-kind done --summary "Login timeout fixed" \
    --proof-path proof/load-test.txt
  # the gate refuses: the report is already closed with other terminal data
  ALLOW_FAIL=1 show "$BIN/dalm-close" --artifact-id AR-007 --terminal-kind blocked --summary "Waiting on ops" \
    --blocker-reason "no staging access"
  ALLOW_FAIL=1 show "$BIN/dalm-close" --artifact-id AR-007 --terminal-kind blocked --summary "Waiting on ops" --json
  # tevo-gate: both stages, as text and as JSON
  show "$BIN/tevo-gate" save --from save-request.json
  show "$BIN/tevo-gate" save --from save-request.json --explain
  show "$BIN/tevo-gate" --json save --from save-request.json
  show "$BIN/tevo-gate" close --artifact-id AR-007 --terminal-kind blocked --summary "Waiting on ops"
  show "$BIN/tevo-gate" close --artifact-path artifacts/AR-007.md --terminal-kind done \
    --summary "Login timeout fixed" --proof-path proof/load-test.txt --json
  show sqlite3 "$XDG_STATE_HOME/tevo-tools/state.db" \
    "SELECT tool, command, exit_code, dry_run, session_id FROM execution_log WHERE tool IN ('dalm-close', 'tevo-gate')"
  if ! grep -q '"terminal_kind": "done"' artifacts/AR-007.md.receipt.json; then
    echo "demo: the closed receipt is not as expected"
    FAILED=1
  fi
  unset TEVO_TEMPLATES_DIR
fi
