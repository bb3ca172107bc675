# A structured save: a request file names the template, its fields and slots; the
# document gets its receipt beside it and its registry row. The same save again changes nothing.
if [ -x "$BIN/dalm-save" ]; then
  export TEVO_TEMPLATES_DIR="$ROOT/examples/templates"
  cat > save-request.json <<'JSON'
{
  "mode": "structured",
  "doc_type": "ar",
  "title": "Login timeout fixed",
  "output_path": "artifacts/AR-007.md",
  "template": "ar",
  "fields": {"ar_number": "007", "wo_ref": "WO-001", "status": "done"},
  "slots": {
    "summary": "Raised the session cache TTL and added a retry on token refresh.",
    "changes": "auth/session.go, auth/session_test.go",
    "verification": "Load test: p99 login 1.4 s over 10 minutes."
  },
  "provenance": {"agent_id": "CC-1", "session_id": "3f2b8c1e-5d4a-4e9f-9b7c-2a1d6e8f0c3b"},
  "intent": {"save_mode": "create", "terminal_kind": "none"}
}
JSON
  show cat save-request.json
  show "$BIN/dalm-save" --from save-request.json --explain
  show "$BIN/dalm-save" --from save-request.json
  show awk 1 artifacts/AR-007.md.receipt.json
  show "$BIN/dalm-save" --from save-request.json
  show "$BIN/dalm-save" --from save-request.json --json
  if [ ! -f artifacts/AR-007.md ] || ! grep -q '^# AR-007: Login timeout fixed$' artifacts/AR-007.md \
    || ! grep -q '"artifact_id": "AR-007"' artifacts/AR-007.md.receipt.json; then
    echo "demo: the saved document is not as expected"
    FAILED=1
  fi
  unset TEVO_TEMPLATES_DIR
fi
