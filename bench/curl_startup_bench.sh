#!/usr/bin/env bash
# What loading libcurl costs a process at start-up, and that the fetcher's HTTP
# client pays it only when it sends a request. Not a test: it prints the figures.
#   1. an empty program, and the same program linked with libcurl (--no-as-needed);
#   2. kivo-fetch --version as built, and with libcurl preloaded (as if linked);
#   3. the HTTP client's probe (kivo-fetch-http-probe, which loads libcurl with
#      dlopen on its first request) on a path that sends nothing, and on a
#      request to a closed loopback port (libcurl loaded, no network).
# Usage: bench/curl_startup_bench.sh   (probe from ${BUILD:-build}/tests; RUNS=101 by default)
set -u
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-build}
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
RUNS=${RUNS:-101}
PROBE="$BUILD/tests/kivo-fetch-http-probe"
source "$ROOT/bench/lib.sh"

SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/curl-bench-XXXXXX")
trap 'rm -rf "$SCRATCH"' EXIT
echo 'int main() { return 0; }' > "$SCRATCH/empty.cc"
g++ -O2 "$SCRATCH/empty.cc" -o "$SCRATCH/empty"
g++ -O2 "$SCRATCH/empty.cc" -o "$SCRATCH/empty-curl" -Wl,--no-as-needed -lcurl
echo "shared libraries: empty $(ldd "$SCRATCH/empty" | wc -l), linked with libcurl $(ldd "$SCRATCH/empty-curl" | wc -l)"

plain=$(median_ms "$RUNS" "$SCRATCH/empty")
linked=$(median_ms "$RUNS" "$SCRATCH/empty-curl")
echo "empty program:              ${plain} ms (median of $RUNS)"
echo "empty program + libcurl:    ${linked} ms"
echo "libcurl at start-up:        $(awk -v a="$linked" -v b="$plain" 'BEGIN { printf "%.3f", a - b }') ms"

FETCH="$BUILD/bin/kivo-fetch"
CURL_SO=$(ldconfig -p | awk '/libcurl\.so\.4 .*x86-64/ { print $NF; exit }')
if [ -x "$FETCH" ] && [ -n "$CURL_SO" ]; then
  own=$(median_ms "$RUNS" "$FETCH" --version)
  pre=$(median_ms "$RUNS" env LD_PRELOAD="$CURL_SO" "$FETCH" --version)
  bare=$(median_ms "$RUNS" env "$FETCH" --version)
  echo "kivo-fetch --version:       ${own} ms"
  echo "  through env:              ${bare} ms; with libcurl preloaded: ${pre} ms"
fi

if [ -x "$PROBE" ]; then
  unset https_proxy HTTPS_PROXY http_proxy HTTP_PROXY
  idle=$(median_ms "$RUNS" "$PROBE")
  sent=$(median_ms "$RUNS" "$PROBE" 1000 0 0 "http://127.0.0.1:1/")
  echo "client, nothing sent:       ${idle} ms"
  echo "client, one refused request: ${sent} ms (libcurl loaded by dlopen)"
else
  echo "no $PROBE: build the kivo-fetch-http-probe target for the client figures"
fi
