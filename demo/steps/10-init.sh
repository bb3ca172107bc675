# Documents start from templates: a numbered work order, its activity report, a one-shot render.
export TEVO_TEMPLATES_DIR="$ROOT/examples/templates"
show "$BIN/dalm-init" --explain wo --title "Fix login timeout" --target prod
show "$BIN/dalm-init" wo --title "Fix login timeout" --target prod --priority P0 --scope "auth service"
show "$BIN/dalm-init" --json ar --wo 1
show "$BIN/dalm-init" wo --title "Fix login timeout" --target prod --dry-run
show "$BIN/dalm-init" render wo --output rendered/hotfix.md \
  --var title "Hotfix" --var target_env staging --slot objective "Roll back the session cache change."
ALLOW_FAIL=1 show "$BIN/dalm-init" render wo --output rendered/hotfix.md
wo_doc=$(ls outputs/WO-*_fix-login-timeout.md | head -n 1)
if built dalm-fill; then
  show "$BIN/dalm-fill" "$wo_doc" --slot objective "Logins succeed within 2 seconds under load."
fi
show cat "$wo_doc"
if ! grep -q '^# WO-001: Fix login timeout$' "$wo_doc" || [ ! -f outputs/AR-001_ar-for-wo-001.md ] \
  || ! grep -q 'Roll back the session cache change.' rendered/hotfix.md; then
  echo "demo: the created documents are not as expected"
  FAILED=1
fi
unset TEVO_TEMPLATES_DIR
