#!/usr/bin/env bash
# Whole-process time of a `kivo-fetch price` run answered from a fresh daily cache
# (lookup, output, JSONL line and execution row) against the sqlite3 shell's one-row
# upsert on the same database, the two measured alternately, run by run.
# Goal: a ratio of the medians of at most 1.5.
#   BUILD=build RUNS=51 bash bench/fetch_bench.sh
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN="$(cd "${BUILD:-$ROOT/build}" && pwd)/bin"
RUNS=${RUNS:-51}
source "$ROOT/bench/lib.sh"
command -v sqlite3 >/dev/null || { echo "sqlite3 shell not found" >&2; exit 1; }

scratch_env
unset http_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
export TEVO_OUTPUT_DIR="$SCRATCH/outputs" TEVO_KRX_API_KEY="bench-key-not-real"
export https_proxy="http://127.0.0.1:9"  # a missed cache fails here instead of leaving the machine

# today's file in Asia/Seoul with an entry collected now: fresh for the next four hours
day=$(TZ=Asia/Seoul date +%F)
now=$(date -u +%Y-%m-%dT%H:%M:%S+00:00)
mkdir -p "$TEVO_OUTPUT_DIR/Stock/data/cache/KRX_OA"
cat > "$TEVO_OUTPUT_DIR/Stock/data/cache/KRX_OA/$day.json" <<JSON
{"date": "$day", "source": "KRX_OA", "price": {"005930": {"ticker": "005930", "name": "삼성전자",
 "price": 71000, "change": -1500, "change_pct": -2.07, "volume": 15234567, "market_cap": 423851234567890,
 "high": 72800, "low": 70500, "open": 72500, "source": "KRX_OA", "collected_at": "$now",
 "tool_version": "0.1.0", "schema_version": "1.0"}}, "ohlcv": {}}
JSON
"$BIN/kivo-fetch" price --ticker 005930 --json | grep -q '"cache_hits": 1' \
  || { echo "the benchmark run was not served from the cache" >&2; exit 1; }

upsert() {  # the counter step of the programs, by the sqlite3 shell
  sqlite3 "$DB" "PRAGMA busy_timeout = 5000; PRAGMA journal_mode = WAL; BEGIN IMMEDIATE;
INSERT INTO counters (id, agent_id, date, seq, updated_at) VALUES ('bench_000000', 'bench', '000000', 1, datetime('now'))
ON CONFLICT(id) DO UPDATE SET seq = seq + 1, updated_at = datetime('now') RETURNING seq; COMMIT;"
}

ours=() theirs=()
for ((i = 0; i < RUNS; i++)); do
  ours+=("$(median_ms 1 "$BIN/kivo-fetch" price --ticker 005930)")
  theirs+=("$(median_ms 1 upsert)")
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {m = (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2; printf "%.3f\n", m}'; }
a=$(median "${ours[@]}")
b=$(median "${theirs[@]}")
echo "kivo-fetch price (cache hit): ${a} ms; sqlite3 one-row upsert: ${b} ms (medians of $RUNS, alternating)"
echo "  ratio: $(ratio "$a" "$b") (goal: at most 1.5)"
