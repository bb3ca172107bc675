# Agents start with a session code: a real run steps today's counter, a dry run only peeks.
show "$BIN/dalm-session" --env cc
show "$BIN/dalm-session" --env cc
show "$BIN/dalm-session" --env cc --dry-run --json
show "$BIN/dalm-session" --explain --env ca
