# Agents write into the slots a document leaves for them, then check what is still empty.
mkdir -p notes
cat > notes/report.md <<'DOC'
# Weekly report

<!-- TEVO:SLOT summary START -->
{{AGENT:summary — One paragraph on the week}}
<!-- TEVO:SLOT summary END -->

Risks: {{AGENT:risks}}

```markdown
Example marker, left alone: {{AGENT:example}}
```
DOC
show "$BIN/dalm-fill" notes/report.md --list-empty
show "$BIN/dalm-fill" notes/report.md --slot summary "Shipped the slot filler." --dry-run
show "$BIN/dalm-fill" notes/report.md --slot summary "Shipped the slot filler."
printf 'none this week' | show "$BIN/dalm-fill" notes/report.md --from-stdin --slot risks -
show "$BIN/dalm-fill" notes/report.md --slot summary "Already there, so skipped."
show "$BIN/dalm-fill" notes/report.md --list-empty --json
show cat notes/report.md
if ! grep -qx 'Shipped the slot filler.' notes/report.md || ! grep -q '^Risks: none this week$' notes/report.md \
  || ! grep -q '{{AGENT:example}}' notes/report.md; then
  echo "demo: the filled report is not as expected"
  FAILED=1
fi
