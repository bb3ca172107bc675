# ---- tevo-status and tevo-lint: what the steps above left, and the lint of two documents ----
export TEVO_TEMPLATES_DIR="$ROOT/examples/templates"
if built tevo-status; then
  show "$BIN/tevo-status" summary
  show "$BIN/tevo-status" health
  show "$BIN/tevo-status" artifact WO-001
  show "$BIN/tevo-status" --json artifact WO-001
  ALLOW_FAIL=1 show "$BIN/tevo-status" artifact WO-999
fi
if built tevo-lint; then
  mkdir -p lint
  cat > lint/ready.md <<'DOC'
# Ready

<!-- TEVO:SLOT summary START -->
All done.
<!-- TEVO:SLOT summary END -->
DOC
  cat > lint/draft.md <<'DOC'
# Draft

<!-- TEVO:SLOT summary START -->
{{AGENT:summary — One paragraph}}
<!-- TEVO:SLOT summary END -->

Risks: {{AGENT:risks}}
DOC
  show "$BIN/tevo-lint" artifact lint/ready.md
  ALLOW_FAIL=1 show "$BIN/tevo-lint" artifact lint/draft.md
  show "$BIN/tevo-lint" artifact lint/draft.md --list-empty --json
  show "$BIN/tevo-lint" db
  if "$BIN/tevo-lint" artifact lint/draft.md >/dev/null 2>&1 || ! "$BIN/tevo-lint" artifact lint/ready.md >/dev/null; then
    echo "demo: the lint verdicts are not as expected"
    FAILED=1
  fi
fi
unset TEVO_TEMPLATES_DIR
