# A structured save: a request file (examples/save/ar-007.json) names the template, its fields and slots; the
# document gets its receipt beside it and its registry row. The same save again changes nothing.
if built dalm-save; then
  export TEVO_TEMPLATES_DIR="$ROOT/examples/templates"
  cp "$ROOT/examples/save/ar-007.json" save-request.json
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
